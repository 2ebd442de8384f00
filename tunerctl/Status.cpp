/*
 * Reads the tuner's power and lock through the library's status call, and maps the power figure to
 * on, off or unread.
 */
#include "Status.h"

namespace tunerctl {

TunerStatus ReadStatus(const TunerLibrary& library, int tuner) {
  TunerStatus status;
  status.result = library.getStatus(tuner, &status.power, &status.lock);
  return status;
}

int ReportedPower(const TunerLibrary& library, const TunerStatus& status) {
  // A failed USB call's figure is not trusted, but a failed serial call's figure still counts.
  if (status.result != 0 && IsUsb(library)) return -1;
  return status.power < 0 ? -1 : (status.power != 0 ? 1 : 0);
}

bool SwitchedOff(const TunerLibrary& library, const TunerStatus& status) {
  return ReportedPower(library, status) == 0;
}

}  // namespace tunerctl
