#pragma once

namespace qz {

// Actions meant for the handheld alone: its firmware's mixer and volume
// tools, the ALSA override files it clears, bluealsa, and signals sent to
// programs by name. On a PC (no firmware under the device paths) or in the
// desktop window they would change the user's own desktop: there they never
// run, and the program stops only the processes it started, by their pids.
bool device_actions_allowed();

// The desktop window turns them off for the whole process, whatever the
// machine holds; tests turn them back on.
void set_desktop_window(bool window);

}  // namespace qz
