/*
 * Drives the updater's frameless window. The constructor lays out the form, binds button events
 * and connects the HTTP client's progress and polling callbacks to the form. The first
 * non-spontaneous show loads the file list, and the first activation queues the update run.
 * Closing accepts at once when nothing is at stake; otherwise it asks the user, then sets
 * FCancelled, which the poll callback reads to cut the transfer. A close during a run sets
 * FExitRequested instead of ending the program, so the run itself ends it. The hover handlers swap
 * button pictures taken from two image strips.
 */
#include "updater/MainUnit.h"

#include "platform/Application.h"
#include "platform/FormFont.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/SingleInstance.h"
#include "platform/WindowHelpers.h"
#include "shared/FormBinding.h"
#include "shared/PublicFunctionUnit.h"
#include "shared/WindowPlacement.h"
#include "ui_MainUnit.h"
#include "updater/UpdateInstall.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QThread>
#include <QTimer>

namespace {

constexpr int TopPanelHeight = 22;

}  // namespace

TMainForm::TMainForm(const QString& AProgramFolder, QWidget* AParent)
    : QWidget(AParent), ui(std::make_unique<Ui::TMainForm>()),
      FProgramFolder(AProgramFolder.isEmpty() ? Platform::ProgramFolder() : AProgramFolder) {
  // The trailing slash lets file names be appended directly, e.g. "/opt/app" becomes "/opt/app/".
  if (!FProgramFolder.endsWith(u'/')) FProgramFolder += u'/';
  ui->setupUi(this);
  Platform::SetFormFont(this, "MS Sans Serif");
  Platform::SetFormFont(ui->FileListView, "Arial");
  Platform::MakeFrameless(this);
  setFixedSize(397, 251);
  CentreOnScreen(this);
  auto* header = ui->FileListView->header();
  header->setSectionsClickable(false);
  header->setStretchLastSection(false);
  // Last-section stretching is off, so the two columns keep exactly 278 and 80 pixels.
  header->resizeSection(0, 278);
  header->resizeSection(1, 80);
  ui->FileListView->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  ui->PB_Whole->SetBorder(false);
  ui->PB_Whole->SetForeColor(QColor(38, 111, 254));
  ui->PB_Whole->SetShowText(false);
  // The bar counts percent: progress runs from 0 up to a maximum of 100.
  ui->PB_Whole->SetProgress(0);
  ui->PB_Whole->SetMaxValue(100);
  ui->MinBtn->setAccessibleName(QStringLiteral("Minimise"));
  ui->CloseBtn->setAccessibleName(QStringLiteral("Close"));
  // The window has no frame, so dragging is done by this mover, started from TopPanelMouseDown.
  FMover = new Platform::TWindowMover(ui->TopPanel, this);
  LoadPictures();
  // Whatever a handler raises is shown in the updater's own error box over this window.
  SetApplicationExceptionHandler([this](std::exception_ptr AError) { ShowError(ExceptionMessage(AError)); });
  ConnectHandlers();
  // The client reports its work through these callbacks, which the form's progress handlers
  // receive.
  IdHTTP1.OnWorkBegin = [this](int64_t n) { IdHTTP1WorkBegin(n); };
  IdHTTP1.OnWork = [this](int64_t c) { IdHTTP1Work(c); };
  IdHTTP1.OnWorkEnd = [this] { IdHTTP1WorkEnd(); };
  // Also while a server sends nothing, the window stays alive and can be closed.
  IdHTTP1.OnPoll = [this] {
    QCoreApplication::processEvents();
    // FCancelled is set only by FormClose after the user confirms, so a confirmed close breaks off
    // a stalled transfer here.
    if (FCancelled) IdHTTP1.Disconnect();
  };
  // FormCreate runs after every control, picture and handler above is set up.
  Guarded([this] { FormCreate(); });
}

TMainForm::~TMainForm() {
  FormDestroy();
  // The handler captures this, so it is cleared before the form is gone.
  SetApplicationExceptionHandler({});
}

// These must match the resource paths that LoadPictures loads.
QStringList TMainForm::PictureNames() {
  return {QStringLiteral(":/updater/imagelist1"), QStringLiteral(":/updater/imagelist2"),
          QStringLiteral(":/updater/image14"), QStringLiteral(":/updater/image16"), QStringLiteral(":/updater/image8")};
}

void TMainForm::LoadPictures() {
  InitPictures();
  FImageList1.LoadStrip(QStringLiteral(":/updater/imagelist1"));
  FImageList2.LoadStrip(QStringLiteral(":/updater/imagelist2"));
  ui->Image14->setPixmap(QPixmap(QStringLiteral(":/updater/image14")));
  ui->Image16->setPixmap(QPixmap(QStringLiteral(":/updater/image16")));
  ui->Image8->setPixmap(QPixmap(QStringLiteral(":/updater/image8")));
  // Each button starts with its mouse-leave picture.
  FImageList1.Draw(ui->btn_Update, 0);
  FImageList1.Draw(ui->Btn_Cancel, 2);
  FImageList2.Draw(ui->MinBtn, 0);
  FImageList2.Draw(ui->CloseBtn, 2);
}

void TMainForm::ConnectHandlers() {
  // CloseBtn shares Btn_CancelClick, so both buttons go through close() and FormClose's question.
  // Each hover handler serves two buttons and tells them apart by Sender.
  BindEvents<TMainForm>(this, {{"btn_Update", TFormEvent::Click, &TMainForm::btn_UpdateClick},
                               {"Btn_Cancel", TFormEvent::Click, &TMainForm::Btn_CancelClick},
                               {"CloseBtn", TFormEvent::Click, &TMainForm::Btn_CancelClick},
                               {"MinBtn", TFormEvent::Click, &TMainForm::MinBtnClick},
                               {"btn_Update", TFormEvent::MouseEnter, &TMainForm::btn_UpdateMouseEnter},
                               {"btn_Update", TFormEvent::MouseLeave, &TMainForm::btn_UpdateMouseLeave},
                               {"Btn_Cancel", TFormEvent::MouseEnter, &TMainForm::btn_UpdateMouseEnter},
                               {"Btn_Cancel", TFormEvent::MouseLeave, &TMainForm::btn_UpdateMouseLeave},
                               {"MinBtn", TFormEvent::MouseEnter, &TMainForm::MinBtnMouseEnter},
                               {"MinBtn", TFormEvent::MouseLeave, &TMainForm::MinBtnMouseLeave},
                               {"CloseBtn", TFormEvent::MouseEnter, &TMainForm::MinBtnMouseEnter},
                               {"CloseBtn", TFormEvent::MouseLeave, &TMainForm::MinBtnMouseLeave},
                               {"TopPanel", TFormEvent::MouseDown, &TMainForm::TopPanelMouseDown}});
}

void TMainForm::ShowError(const QString& AText) {
  // WithFullStop is applied to the text before it is shown.
  Platform::ShowMessageBox(this, Platform::ApplicationTitle(), Platform::WithFullStop(AText), Platform::TMsgIcon::Error,
                           Platform::TMsgButtons::OK);
}

// ---- window events ----

void TMainForm::FormCreate() {
  // Resets the file position and list so the run starts from an empty state.
  FFileIndex = 0;
  FEntryList.clear();
  // An install that a crash cut short is completed or rolled back before the list is read.
  RecoverInterruptedUpdate(FProgramFolder);
}

void TMainForm::FormDestroy() { FEntryList.clear(); }

void TMainForm::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Spontaneous shows come from the window system, such as a restore after minimising. Only the
  // program's own show() reloads the list.
  if (!AEvent->spontaneous()) Guarded([this] { FormShow(); });
}

void TMainForm::FormShow() { LoadFileList(); }

bool TMainForm::event(QEvent* AEvent) {
  // FActivated stays true afterwards, so later activations never start a second run.
  if (AEvent->type() == QEvent::WindowActivate && !FActivated) {
    FActivated = true;
    // Queued: the run blocks, and must not start inside the activation itself.
    QTimer::singleShot(0, this, [this] { Guarded([this] { FormActivate(); }); });
  }
  return QWidget::event(AEvent);
}

void TMainForm::FormActivate() { UpdateFiles(); }

void TMainForm::closeEvent(QCloseEvent* AEvent) {
  Guarded([&] { FormClose(AEvent); });
}

void TMainForm::FormClose(QCloseEvent* AEvent) {
  // Nothing to abandon when no run is on, or when every file is already in place.
  if (ui->btn_Update->isEnabled() || (FInstalled && !FRunning)) {
    AEvent->accept();
    // The window closes and the application is told to exit straight away.
    Platform::RequestApplicationExit();
    return;
  }
  // "File not download Completed, Aborted" and a full-width question mark.
  const QString text = QStringLiteral("File not download Completed, Aborted") + QChar(0xFF1F);
  if (Platform::ShowMessageBox(this, Platform::ApplicationTitle(), text, Platform::TMsgIcon::Question,
                               Platform::TMsgButtons::YesNo) != Platform::mrYes) {
    // Answering No keeps the window open and lets the run go on.
    AEvent->ignore();
    return;
  }
  FCancelled = true;
  AEvent->accept();
  // A running transfer is broken off and rolled back first; the run then ends the program.
  if (FRunning)
    FExitRequested = true;
  else
    Platform::RequestApplicationExit();
}

void TMainForm::btn_UpdateClick(QObject*) { UpdateFiles(); }

// Going through close() sends this click to closeEvent, so it gets the same confirmation.
void TMainForm::Btn_CancelClick(QObject*) { close(); }

void TMainForm::MinBtnClick(QObject*) { showMinimized(); }

void TMainForm::btn_UpdateMouseEnter(QObject* Sender) {
  // Enter shows the hover picture, index 1 for btn_Update and 3 for Btn_Cancel; the leave handler
  // restores 0 and 2.
  if (Sender == ui->btn_Update) FImageList1.Draw(ui->btn_Update, 1);
  else if (Sender == ui->Btn_Cancel) FImageList1.Draw(ui->Btn_Cancel, 3);
}

void TMainForm::btn_UpdateMouseLeave(QObject* Sender) {
  if (Sender == ui->btn_Update) FImageList1.Draw(ui->btn_Update, 0);
  else if (Sender == ui->Btn_Cancel) FImageList1.Draw(ui->Btn_Cancel, 2);
}

void TMainForm::MinBtnMouseEnter(QObject* Sender) {
  if (Sender == ui->MinBtn) FImageList2.Draw(ui->MinBtn, 1);
  else if (Sender == ui->CloseBtn) FImageList2.Draw(ui->CloseBtn, 3);
}

void TMainForm::MinBtnMouseLeave(QObject* Sender) {
  if (Sender == ui->MinBtn) FImageList2.Draw(ui->MinBtn, 0);
  else if (Sender == ui->CloseBtn) FImageList2.Draw(ui->CloseBtn, 2);
}

void TMainForm::TopPanelMouseDown(QObject*, Qt::MouseButton AButton, const QPoint& AGlobalPos) {
  // y is taken relative to TopPanel, so a press 30 px below its top edge (y = 30 > 22) starts no
  // drag.
  const int y = ui->TopPanel->mapFromGlobal(AGlobalPos).y();
  // Only a left-button press within the top 22 pixels of the panel starts moving the window.
  if (AButton != Qt::LeftButton || y < 0 || y > TopPanelHeight) return;
  FMover->Begin(AGlobalPos);
}
