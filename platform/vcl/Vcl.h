// Everything the forms are written against.
#pragma once

#include "vcl/Application.h"
#include "vcl/Classes.h"
#include "vcl/Controls.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/SysUtils.h"
