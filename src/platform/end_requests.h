#pragma once
// Ends of the visit asked for from outside the door (on a POSIX host, by signals). The
// door looks at its polling steps and unwinds through its own paths: a carrier loss as
// when the caller hangs up, a hang-up as when the sysop presses the hang-up key.
namespace quorl::platform {

enum class OutsideEnd { None, CarrierLoss, HangUp };

class EndRequests {
 public:
  virtual ~EndRequests() = default;
  // The first end asked for; it stays asked for until the program ends.
  virtual OutsideEnd Requested() const = 0;
};

}  // namespace quorl::platform
