// The buttons each window's frame offers: the settings dialog, the wait window and the message
// boxes have the close box alone; the borderless windows have no frame at all. The wait window and
// the boxes have one size, and ask for no resizing; the settings dialog may be resized. A box is
// wide enough for its caption.
#include "app/MyMessageUnit.h"
#include "app/SettingsForm.h"
#include "app/ShowLiveUpdateUnit.h"
#include "platform/MessageBox.h"
#include "platform/WindowHelpers.h"
#include "tests/app/TrevaconTestSupport.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QStyle>
#include <QWindow>
#include <memory>

namespace {

enum class TFrame { CloseBoxOnly, None };
enum class TSizing { Fixed, Resizable };

struct TWindowCase {
  const char* Name;
  std::function<std::unique_ptr<QWidget>()> Make;
  TFrame Frame;
  TSizing Sizing = TSizing::Fixed;
};

void PrintTo(const TWindowCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class FrameButtonsTest : public ::testing::TestWithParam<TWindowCase> {};

TEST_P(FrameButtonsTest, AreTheOnesTheWindowLists) {
  const std::unique_ptr<QWidget> window = GetParam().Make();
  window->show();
  const Qt::WindowFlags asked = window->windowFlags();
  ASSERT_NE(window->windowHandle(), nullptr);
  // What the window system is asked for: the widget's flags as its window carries them.
  for (const Qt::WindowFlags flags : {asked, window->windowHandle()->flags()}) {
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    if (GetParam().Frame == TFrame::None) {
      EXPECT_TRUE(flags & Qt::FramelessWindowHint);
      continue;
    }
    EXPECT_FALSE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // Without it a window manager may fill in the buttons it gives every window.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  }
  window->close();
}

TEST_P(FrameButtonsTest, AskForResizingOnlyWhereTheWindowCanBeResized) {
  const std::unique_ptr<QWidget> window = GetParam().Make();
  window->show();
  ASSERT_NE(window->windowHandle(), nullptr);
  // The size hints X11 window managers read come from the window's limits.
  const bool fixed = window->minimumSize() == window->maximumSize() &&
                     window->windowHandle()->minimumSize() == window->windowHandle()->maximumSize();
  const bool canResize = GetParam().Sizing == TSizing::Resizable;
  EXPECT_EQ(fixed, !canResize) << window->minimumWidth() << "x" << window->minimumHeight() << " to "
                               << window->maximumWidth() << "x" << window->maximumHeight();
  if (!canResize) {
    EXPECT_EQ(window->size(), window->minimumSize());
  }
  // And what a frame asks of the window manager besides (the Motif hints).
  if (GetParam().Frame == TFrame::CloseBoxOnly) {
    const Platform::TFrameRequest asked = Platform::AskedFrame(window.get());
    EXPECT_EQ(asked.Resize, canResize);
    EXPECT_EQ(asked.ResizeHandles, canResize);
    EXPECT_TRUE(asked.Move && asked.Close && asked.Title && asked.Border && asked.Menu);
    EXPECT_FALSE(asked.Minimize || asked.Maximize);
  }
  window->close();
}

std::unique_ptr<QWidget> Box(Platform::TMsgIcon AIcon, Platform::TMsgButtons AButtons) {
  return Platform::NewMessageBox(nullptr, QStringLiteral("Orvelle Video Converter"), QStringLiteral("Text"), AIcon,
                                 AButtons);
}

const TWindowCase Windows[] = {
    {"Settings", [] { return std::make_unique<TForm_Settings>(); }, TFrame::CloseBoxOnly, TSizing::Resizable},
    {"LiveUpdate", [] { return std::make_unique<TShowLiveUpdateForm>(); }, TFrame::CloseBoxOnly},
    {"InformationBox", [] { return Box(Platform::TMsgIcon::Information, Platform::TMsgButtons::OK); },
     TFrame::CloseBoxOnly},
    {"QuestionBox", [] { return Box(Platform::TMsgIcon::Question, Platform::TMsgButtons::YesNo); },
     TFrame::CloseBoxOnly},
    {"ErrorBox", [] { return Box(Platform::TMsgIcon::Error, Platform::TMsgButtons::OK); }, TFrame::CloseBoxOnly},
    {"Notification", [] { return std::make_unique<TMyMessageBox>(); }, TFrame::None},
};

INSTANTIATE_TEST_SUITE_P(Windows, FrameButtonsTest, ::testing::ValuesIn(Windows),
                         [](const ::testing::TestParamInfo<TWindowCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

// A window manager draws the caption in a bold title font, beside the window's icon and its
// buttons: at least three, each a square of the title bar's height.
struct TCaptionCase {
  const char* Name;
  const char* Text;
  Platform::TMsgIcon Icon;
  Platform::TMsgButtons Buttons;
};

void PrintTo(const TCaptionCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class MessageBoxCaptionTest : public ::testing::TestWithParam<TCaptionCase> {};

TEST_P(MessageBoxCaptionTest, TheBoxIsWideEnoughForItsWholeCaption) {
  const QString caption = QStringLiteral("Orvelle Video Converter");
  const std::unique_ptr<QMessageBox> box = Platform::NewMessageBox(
      nullptr, caption, QString::fromUtf8(GetParam().Text), GetParam().Icon, GetParam().Buttons);
  box->show();
  QFont title = box->font();
  title.setBold(true);
  const int square = box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box.get());
  EXPECT_GE(box->width(), QFontMetrics(title).horizontalAdvance(caption) + 4 * square);
  EXPECT_EQ(box->minimumSize(), box->maximumSize()) << "still of one size";
  box->close();
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MessageBoxCaptionTest,
    ::testing::Values(
        TCaptionCase{"NoFileToRemove", "You have to add a video file.", Platform::TMsgIcon::None,
                     Platform::TMsgButtons::OK},
        TCaptionCase{"Question", "Start now?", Platform::TMsgIcon::Question, Platform::TMsgButtons::YesNo},
        TCaptionCase{"ShortError", "Failed.", Platform::TMsgIcon::Error, Platform::TMsgButtons::OK}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace

TREVACON_TEST_MAIN
