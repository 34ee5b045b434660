// The two languages every message is made in, whole in one of them.
#pragma once

enum class KLanguage { english, japanese };
