// The tuner's own word on its power and signal, read through the library's status call: what
// confirms a power switch, what `status` shows, and what tells a refused programme name from a
// switched-off tuner.
#ifndef TUNERCTL_STATUS_H
#define TUNERCTL_STATUS_H

#include "System.h"

namespace tunerctl {

struct TunerStatus {
  int result = 0;  // the status call's
  int power = -1;  // as the library wrote it; -1: not written
  int lock = 0;
};

TunerStatus ReadStatus(const TunerLibrary& library, int tuner);

// The power state the tuner reported: 1 on, 0 off, -1 not read. The serial library writes it as
// soon as its power exchange is answered and fails the call afterwards only for want of a signal
// figure, which a switched-off tuner does not give; the USB library clears it before it asks, so
// it counts only when the call succeeded.
int ReportedPower(const TunerLibrary& library, const TunerStatus& status);
// The one place that decides "switched off": the tuner said so.
bool SwitchedOff(const TunerLibrary& library, const TunerStatus& status);

}  // namespace tunerctl

#endif  // TUNERCTL_STATUS_H
