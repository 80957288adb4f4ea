#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <algorithm>

#include "app/program_icon.h"
#include "ui/config_form.h"

namespace vostrelund {
namespace {

TEST(ProgramIcon, HoldsTheDrawingAtEveryThemeSize) {
  const QIcon icon = ProgramIcon();
  QList<QSize> sizes = icon.availableSizes();
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  const QList<QSize> expected = {{16, 16}, {22, 22}, {24, 24},   {32, 32},
                                 {48, 48}, {64, 64}, {128, 128}, {256, 256}};
  EXPECT_EQ(sizes, expected);
  // the picture, not just its size: a transparent corner, the page's paper, the lens's blue
  const QImage image = icon.pixmap(256, 256).toImage();
  ASSERT_EQ(image.size(), QSize(256, 256));
  EXPECT_EQ(qAlpha(image.pixel(2, 250)), 0);
  EXPECT_EQ(QColor(image.pixel(60, 60)), QColor(250, 250, 255));
  const QColor lens = image.pixel(148, 148);
  EXPECT_GT(lens.blue(), lens.red() + 30) << lens.name().toStdString();
}

TEST(ProgramIcon, IsTheIconOfTheApplicationAndItsWindows) {
  const QIcon application = QApplication::windowIcon();
  EXPECT_EQ(application.availableSizes(), ProgramIcon().availableSizes());
  // the configuration window shows it too, rather than an icon of its own
  TConfigForm form;
  EXPECT_EQ(form.windowIcon().cacheKey(), application.cacheKey());
}

}  // namespace
}  // namespace vostrelund
