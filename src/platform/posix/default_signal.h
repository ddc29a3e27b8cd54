#pragma once
// The last step of a handler for a signal that ends the program (a crash, or an ending
// signal once the terminals are back in their modes): the signal again, with its default
// action and unblocked, so that the program ends by it as it would have without the
// handler. Async-signal-safe.
namespace quorl::platform {

void RaiseWithDefaultAction(int sig);

}  // namespace quorl::platform
