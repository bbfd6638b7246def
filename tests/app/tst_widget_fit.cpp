// Every window of both programs, opened offscreen: no caption, check box, group title, column
// header or list cell is wider (or taller) than the space it is shown in, and the notification's
// text stands out from its background. ctest runs it at scale 1 and again at 1.25.
// With ORVELLE_WINDOW_PICTURES set to a folder, each window is also saved there as a PNG.
#include "app/AboutUnit.h"
#include "app/DMUnit.h"
#include "app/MainFrm.h"
#include "app/MyMessageUnit.h"
#include "app/OptionFrm.h"
#include "app/SettingsForm.h"
#include "app/ShowLiveUpdateUnit.h"
#include "app/StartUnit.h"
#include "common/TestMedia.h"
#include "shared/PublicFunctionUnit.h"
#include "tests/common/TestLibraries.h"
#include "tests/app/TrevaconTestSupport.h"
#include "updater/MainUnit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace {

using TrevaconTest::TBoxRecorder;
using TrevaconTest::WaitFor;
namespace fs = std::filesystem;

// One text that does not fit: where, what, and the pixels it needs against those it has.
struct TClip {
  QString Where;
  QString Text;
  QSize Needed;
  QSize Space;
};

std::string Describe(const std::vector<TClip>& AClips) {
  std::string text;
  for (const TClip& c : AClips)
    text += QStringLiteral("\n  %1 \"%2\": needs %3 x %4, has %5 x %6")
                .arg(c.Where, c.Text)
                .arg(c.Needed.width())
                .arg(c.Needed.height())
                .arg(c.Space.width())
                .arg(c.Space.height())
                .toStdString();
  return text;
}

QString PathOf(const QWidget* AWidget, const QWidget* AWindow) {
  QString path = AWidget->objectName().isEmpty() ? QString::fromLatin1(AWidget->metaObject()->className())
                                                 : AWidget->objectName();
  for (const QWidget* w = AWidget->parentWidget(); w != nullptr && w != AWindow->parentWidget(); w = w->parentWidget())
    if (!w->objectName().isEmpty() && !w->objectName().startsWith(u"qt_")) path = w->objectName() + u'/' + path;
  return path;
}

// Shown with its window: neither hidden itself nor inside a hidden parent.
bool Shown(const QWidget* AWidget, const QWidget* AWindow) {
  for (const QWidget* w = AWidget; w != AWindow; w = w->parentWidget())
    if (w == nullptr || w->isHidden()) return false;
  return true;
}

// The part of AWidget that its parents leave visible, in its own coordinates.
QRect VisibleRect(const QWidget* AWidget, const QWidget* AWindow, QRect ARect) {
  QRect r = ARect;
  for (const QWidget* w = AWidget; w != AWindow && w->parentWidget() != nullptr; w = w->parentWidget()) {
    r.translate(w->pos());
    r &= w->parentWidget()->rect();
  }
  return r;
}

class TFitChecker {
public:
  explicit TFitChecker(QWidget* AWindow) : FWindow(AWindow) {}

  std::vector<TClip> Check() {
    for (QWidget* w : FWindow->findChildren<QWidget*>()) {
      if (!Shown(w, FWindow)) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) CheckLabel(label);
      else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) CheckButton(static_cast<QAbstractButton*>(w));
      else if (auto* group = qobject_cast<QGroupBox*>(w)) CheckGroup(group);
      else if (auto* combo = qobject_cast<QComboBox*>(w)) CheckCombo(combo);
      else if (auto* tree = qobject_cast<QTreeWidget*>(w)) CheckTree(tree);
    }
    return FClips;
  }

private:
  void Need(const QWidget* AWidget, const QString& AText, QSize ANeeded, QSize ASpace, const QString& APart = {}) {
    if (ANeeded.width() > ASpace.width() || ANeeded.height() > ASpace.height())
      FClips.push_back({PathOf(AWidget, FWindow) + APart, AText, ANeeded, ASpace});
  }
  QSize Space(const QWidget* AWidget) const { return VisibleRect(AWidget, FWindow, AWidget->rect()).size(); }

  void CheckLabel(QLabel* ALabel) {
    if (ALabel->text().isEmpty() || !ALabel->pixmap().isNull()) return;
    if (ALabel->wordWrap()) {
      const int width = ALabel->width();
      Need(ALabel, ALabel->text(), QSize(width, ALabel->heightForWidth(width)), Space(ALabel));
      return;
    }
    Need(ALabel, ALabel->text(), ALabel->sizeHint(), Space(ALabel));
  }

  // The indicator, its spacing and the text; the height of one text line. A box without text
  // needs room for its indicator.
  void CheckButton(QAbstractButton* AButton) {
    if (AButton->text().isEmpty()) {
      QStyle* style = AButton->style();
      const bool radio = qobject_cast<QRadioButton*>(AButton) != nullptr;
      const QSize indicator(
          style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, AButton),
          style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorHeight : QStyle::PM_IndicatorHeight, nullptr, AButton));
      Need(AButton, QString(), indicator, Space(AButton));
      return;
    }
    const QSize hint = AButton->sizeHint();
    Need(AButton, AButton->text(), QSize(hint.width(), AButton->fontMetrics().height()), Space(AButton));
  }

  void CheckGroup(QGroupBox* AGroup) {
    if (AGroup->title().isEmpty()) return;
    const QSize space = Space(AGroup);
    Need(AGroup, AGroup->title(), QSize(AGroup->minimumSizeHint().width(), 0), space);
  }

  void CheckCombo(QComboBox* ACombo) {
    const QSize space = Space(ACombo);
    Need(ACombo, ACombo->currentText(), QSize(ACombo->sizeHint().width(), ACombo->fontMetrics().height()), space);
  }

  void CheckTree(QTreeWidget* ATree) {
    QHeaderView* header = ATree->header();
    QStyle* style = header->style();
    const int headerMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Room for the vertical scroll bar, so that a longer list does not push the last column out.
    const int scrollBar = ATree->verticalScrollBar()->isVisible()
                              ? 0
                              : style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ATree);
    const int listWidth = ATree->viewport()->width() - scrollBar;
    QTreeWidgetItem* headerItem = ATree->headerItem();
    for (int col = 0; col < ATree->columnCount(); ++col) {
      if (header->isSectionHidden(col)) continue;
      const QString text = headerItem->text(col);
      const int left = header->sectionPosition(col);
      const int size = header->sectionSize(col);
      const QSize space(std::min(size, listWidth - left), header->height());
      const QFontMetrics fm(header->font());
      Need(header, text, QSize(fm.horizontalAdvance(text) + 2 * headerMargin, fm.height()), space,
           QStringLiteral(" section %1").arg(col));
      const int cellMargin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ATree) + 1);
      for (int row = 0; row < ATree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = ATree->topLevelItem(row);
        const QString cell = item->text(col);
        if (cell.isEmpty()) continue;
        const QFont font = item->data(col, Qt::FontRole).isValid() ? item->font(col) : ATree->font();
        int needed = QFontMetrics(font).horizontalAdvance(cell) + cellMargin;
        if (!item->icon(col).isNull()) needed += ATree->iconSize().width() + cellMargin;
        if (item->data(col, Qt::CheckStateRole).isValid())
          needed += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, ATree) + cellMargin;
        Need(ATree, cell, QSize(needed, 0), QSize(space.width(), 0), QStringLiteral(" row %1 column %2").arg(row).arg(col));
      }
    }
  }

  QWidget* FWindow;
  std::vector<TClip> FClips;
};

void SavePicture(QWidget* AWindow, const QString& AName) {
  const QString folder = qEnvironmentVariable("ORVELLE_WINDOW_PICTURES");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  const QString scale = qFuzzyCompare(AWindow->devicePixelRatioF(), 1.0) ? QString() : QStringLiteral("@125");
  AWindow->grab().save(folder + u'/' + AName + scale + QStringLiteral(".png"));
}

// Shows AWindow, lets it settle, checks it and saves its picture.
void ExpectFits(QWidget* AWindow, const QString& AName) {
  if (!AWindow->isVisible()) AWindow->show();
  QCoreApplication::processEvents();
  SavePicture(AWindow, AName);
  // Each page of a notebook is checked while it is the one shown, at the size it is shown at.
  std::vector<TClip> clips = TFitChecker(AWindow).Check();
  for (QStackedWidget* notebook : AWindow->findChildren<QStackedWidget*>()) {
    const int shown = notebook->currentIndex();
    for (int page = 0; page < notebook->count(); ++page) {
      notebook->setCurrentIndex(page);
      QCoreApplication::processEvents();
      for (const TClip& clip : TFitChecker(AWindow).Check())
        if (std::none_of(clips.begin(), clips.end(), [&](const TClip& c) { return c.Where == clip.Where; }))
          clips.push_back(clip);
    }
    notebook->setCurrentIndex(shown);
  }
  // The form's 8 points reach every control (class fonts of the platform do not stand in for
  // them), except where a style sheet gives a pixel size.
  QStringList otherFonts;
  for (QWidget* w : AWindow->findChildren<QWidget*>())
    if (w->window() == AWindow && w->font().pixelSize() <= 0 && w->font().pointSize() != 8)
      otherFonts << PathOf(w, AWindow) + QStringLiteral(" %1 pt").arg(w->font().pointSize());
  EXPECT_EQ(AWindow->font().pointSize(), 8) << AName.toStdString();
  EXPECT_TRUE(otherFonts.isEmpty()) << AName.toStdString() << ": " << otherFonts.join(u", ").toStdString();
  EXPECT_TRUE(clips.empty()) << AName.toStdString() << " at device pixel ratio " << AWindow->devicePixelRatioF()
                             << ":" << Describe(clips);
}

// WCAG's relative luminance and the contrast of two colours.
double Luminance(QColor AColor) {
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(AColor.redF()) + 0.7152 * channel(AColor.greenF()) + 0.0722 * channel(AColor.blueF());
}
double Contrast(QColor A, QColor B) {
  const double a = Luminance(A), b = Luminance(B);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The contrast between the most frequent colour of the painted widget (its background) and the
// colour that stands out most from it (the strokes of its text).
double PaintedTextContrast(QWidget* AWidget) {
  const QImage image = AWidget->grab().toImage();
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  QRgb background = 0;
  int most = -1;
  for (const auto& [rgb, n] : counts)
    if (n > most) most = n, background = rgb;
  double best = 1.0;
  for (const auto& entry : counts) best = std::max(best, Contrast(QColor(entry.first), QColor(background)));
  return best;
}

// Versioned library names, as in the library folder that the tests link to; jobs on threads.
TMyRegistryInfo TestSettings() {
  TMyRegistryInfo settings{};
  settings.VerNumDLL = true;
  settings.ThreadMode = true;
  settings.ThreadCount = 2;
  return settings;
}

class WidgetFitTest : public ::testing::Test {
protected:
  void SetUp() override { AppSettings = TestSettings(); }
  TBoxRecorder Boxes;
};

TEST_F(WidgetFitTest, MainWindowAndItsListAfterARun) {
  TestSupport::TTempDir program;
  testmedia::TTempDir media;
  testlibs::LinkLibAV(program.Path());
  const std::string clip = media.File("holiday clip.avi");
  ASSERT_TRUE(testmedia::MakeClip(clip, 2.0, "320x240:rate=25", "44100:2"));

  DM = new TDM();
  frmMain = new TfrmMain();
  frmMain->ProgramFolder = QString::fromStdString(program.Folder());
  frmMain->ChooseFiles = [&] { return QStringList{QString::fromStdString(clip)}; };
  frmMain->show();
  QTimer::singleShot(0, frmMain, [] {
    ASSERT_NE(frmOption, nullptr);
    ExpectFits(frmOption, QStringLiteral("frmOption"));
    frmOption->btnConvertDVDClick(nullptr);
    ExpectFits(frmOption, QStringLiteral("frmOption-dvd"));
    frmOption->btnConvertAVIClick(nullptr);
    ExpectFits(frmOption, QStringLiteral("frmOption-avi"));
    frmOption->ImageEx1Click(nullptr);
  });
  frmMain->btnAddClick(nullptr);
  ASSERT_EQ(frmMain->lvFiles()->topLevelItemCount(), 1) << frmMain->LogLines.join(u'\n').toStdString();
  ExpectFits(frmMain, QStringLiteral("frmMain-added"));

  frmMain->btnStartClick(nullptr);
  ASSERT_TRUE(WaitFor([&] { return !Boxes.Calls.empty(); }, 60000)) << frmMain->LogLines.join(u'\n').toStdString();
  ASSERT_TRUE(Boxes.Calls.front().Text.startsWith(u"Congratulations!")) << Boxes.Calls.front().Text.toStdString();
  ExpectFits(frmMain, QStringLiteral("frmMain-converted"));

  // The widest values the cells take in ordinary use: a file of thousands of megabytes, a
  // day-long conversion, hundreds of frames per second.
  struct TCell {
    int Column;
    const char* Text;
  };
  const TCell widest[] = {{1, "99999sec."}, {2, " 9999.99 MB"}, {4, "100%"}, {5, "999"}, {6, "99999sec."}, {7, " 9999.99 MB"}};
  QTreeWidgetItem* row = frmMain->lvFiles()->topLevelItem(0);
  for (const TCell& cell : widest) row->setText(cell.Column, QString::fromLatin1(cell.Text));
  ExpectFits(frmMain, QStringLiteral("frmMain-widest"));

  delete frmMain;
  delete DM;
}

TEST_F(WidgetFitTest, SettingsDialog) {
  TForm_Settings settings;
  ExpectFits(&settings, QStringLiteral("Form_Settings"));
}

TEST_F(WidgetFitTest, SmallWindowsOfTheConverter) {
  TAboutForm about;
  ExpectFits(&about, QStringLiteral("AboutForm"));
  TStartForm splash;
  ExpectFits(&splash, QStringLiteral("StartForm"));
  TShowLiveUpdateForm wait;
  ExpectFits(&wait, QStringLiteral("ShowLiveUpdateForm"));
}

TEST_F(WidgetFitTest, NotificationIsReadable) {
  struct TCase {
    const char* Name;
    const char* Action;
    const char* Path;
    bool ShowsFolder;
  };
  const TCase cases[] = {
      {"MyMessageBox-converted", "holiday clip.mpg converted finish.", "/home/user/Videos/", true},
      {"MyMessageBox-notice", "A newer version is available.", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* box = new TMyMessageBox();
    box->abActionText()->setPlainText(QString::fromUtf8(c.Action));
    box->findChild<QLabel*>(QStringLiteral("abPathText"))->setText(QString::fromUtf8(c.Path));
    box->findChild<QLabel*>(QStringLiteral("abOutputDirectory"))->setVisible(c.ShowsFolder);
    box->show();
    ASSERT_TRUE(WaitFor([box] { return box->isVisible(); }, 5000));
    ExpectFits(box, QString::fromLatin1(c.Name));
    EXPECT_GE(PaintedTextContrast(box->abActionText()), 4.5);
    // The line of the action text fits the memo's width, so nothing wraps out of its two lines.
    const QFontMetrics fm(box->abActionText()->font());
    EXPECT_LE(fm.horizontalAdvance(box->abActionText()->toPlainText()), box->abActionText()->viewport()->width());
    delete box;
  }
}

TEST_F(WidgetFitTest, UpdaterWindow) {
  TestSupport::TTempDir program;
  auto* updater = new TMainForm(QString::fromStdString(program.Folder()));
  // No list beside it: showing it reports that and starts nothing; the rows are those of a run.
  updater->show();
  QCoreApplication::processEvents();
  auto* list = updater->findChild<QTreeWidget*>(QStringLiteral("FileListView"));
  ASSERT_NE(list, nullptr);
  list->clear();
  for (const char* name : {"Trevacon", "vlUpdate", "LibAV/libavcodec.so.59", "LibAV/libavformat.so.59"}) {
    auto* row = new QTreeWidgetItem(list, {QString::fromLatin1(name), QStringLiteral("99999 KB")});
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
  ExpectFits(updater, QStringLiteral("MainForm"));
  updater->hide();
  delete updater;
}

}  // namespace

TREVACON_TEST_MAIN
