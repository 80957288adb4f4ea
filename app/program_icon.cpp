#include "app/program_icon.h"

#include <QDir>

namespace vostrelund {

QIcon ProgramIcon() {
  QIcon icon;
  // Each file's size is read from the file, so the sizes are listed only where they are rendered.
  for (const QString& name : QDir(":/program_icon").entryList(QDir::Files))
    icon.addFile(":/program_icon/" + name);
  return icon;
}

}  // namespace vostrelund
