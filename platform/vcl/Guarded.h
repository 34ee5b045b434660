// Inside the layer only: where every event handler is called from.
#pragma once

#include <functional>

namespace vcl {

// Runs an event handler; an exception escaping it goes to the application's
// exception display and never into the toolkit's event loop.
void CallGuarded(const std::function<void()> &handler);

}  // namespace vcl
