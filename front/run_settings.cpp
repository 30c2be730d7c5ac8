/*
 * Defines the run's settings as globals; ResetRunSettings restores their initial values, so
 * nothing carries over from an earlier run.
 */
#include "front/run_settings.h"

namespace kestra {

char StartDrive = 'C';
ShortString StartDir;
ShortString ImageDrive;
ShortString ImageDir;
ShortString ImageName;
ShortString ImageExt;
ShortString DestPath;
ShortString Switches;

void ResetRunSettings() {
  StartDrive = 'C';
  StartDir = ImageDrive = ImageDir = ImageName = ImageExt = ShortString();
  DestPath = Switches = ShortString();
}

}  // namespace kestra
