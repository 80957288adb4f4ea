#pragma once

#include <QIcon>

namespace vostrelund {

// The program's own icon at every size it is rendered in, from the same drawing as the icon theme's,
// so the windows' title bars show what the application menu shows.
QIcon ProgramIcon();

}  // namespace vostrelund
