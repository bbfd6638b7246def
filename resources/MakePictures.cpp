// Draws one set of the programs' own pictures and writes it, with the Qt resource file that lists
// it (<set>.qrc), into the given folder. Run at build time; nothing binary is committed.
//
// Sets:
//   orvelle_pictures   - linked by both programs: "updater/..." are the updater window's pictures
//                        (image-list strips, corners, frame); "jpg/<name>" are the shared "JPG"
//                        hover pictures (the target buttons' "GetUp"/"GetDown", the notification's
//                        "CloseButton" pair).
//   converter_pictures - the converter Trevacon's own: "jpg/<name>" are its "JPG" hover pictures,
//                        "trevacon/<name>" the pictures that its forms show as they are.
// "JPG" pictures are found by their lower-case name, so every name here is lower-case.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using TDraw = std::function<void(QPainter&, const QRect&)>;

struct TPicture {
  QByteArray Alias;    // resource path under ":/"
  const char* Format;  // "PNG" or "JPG"
  int Width;
  int Height;
  TDraw Draw;
};

const QColor Blue(38, 111, 254);
const QColor DarkBlue(20, 50, 120);

// ---- Drawing ----

// Set when a picture's words do not fit the place drawn for them; the set is then not written.
bool WordsCut = false;

// Draws AText in ARect, and notes it when the text would reach outside.
void DrawWords(QPainter& P, const QRect& ARect, int AFlags, const QString& AText) {
  const QRect needed = P.boundingRect(ARect, AFlags, AText);
  if (!AText.isEmpty() && !ARect.contains(needed)) {
    std::fprintf(stderr, "\"%s\" needs %d x %d, has %d x %d\n", qPrintable(AText), needed.width(), needed.height(),
                 ARect.width(), ARect.height());
    WordsCut = true;
  }
  P.drawText(ARect, AFlags, AText);
}

QFont Font(int APixels, bool ABold = true) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(APixels);
  f.setBold(ABold);
  return f;
}

void Gradient(QPainter& P, const QRect& R, const QColor& ATop, const QColor& ABottom) {
  QLinearGradient g(R.topLeft(), R.bottomLeft());
  g.setColorAt(0, ATop);
  g.setColorAt(1, ABottom);
  P.fillRect(R, g);
}

// A rounded push button with a word in the middle.
void Button(QPainter& P, const QRect& R, const QColor& ATop, const QColor& ABottom, const QString& AWord,
            const QColor& AText, int AFontPixels) {
  QLinearGradient g(R.topLeft(), R.bottomLeft());
  g.setColorAt(0, ATop);
  g.setColorAt(1, ABottom);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QColor(40, 70, 140));
  P.setBrush(g);
  P.drawRoundedRect(QRectF(R).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  P.setFont(Font(AFontPixels));
  P.setPen(AText);
  DrawWords(P, R, Qt::AlignCenter, AWord);
}

// The small buttons of a title strip (minimise, close).
TDraw TitleButton(bool AClose, bool AHover) {
  return [=](QPainter& P, const QRect& R) {
    P.fillRect(R, AClose ? (AHover ? QColor(240, 90, 80) : QColor(200, 40, 30))
                         : (AHover ? QColor(90, 150, 255) : Blue));
    P.setPen(QPen(Qt::white, 2));
    const QPoint c = R.center();
    if (AClose) {
      P.drawLine(c + QPoint(-3, -3), c + QPoint(3, 3));
      P.drawLine(c + QPoint(-3, 3), c + QPoint(3, -3));
    } else {
      P.drawLine(c + QPoint(-5, 3), c + QPoint(5, 3));
    }
  };
}

TDraw Fill(const QColor& AColor) {
  return [=](QPainter& P, const QRect& R) { P.fillRect(R, AColor); };
}

// ---- The shared set: the updater's window and the pictures both programs show ----

// A row of equal pictures side by side, as an image list is stored.
TDraw Strip(int AWidth, std::vector<TDraw> AParts) {
  return [AWidth, AParts](QPainter& P, const QRect& R) {
    for (size_t i = 0; i < AParts.size(); ++i) {
      P.save();
      P.setClipRect(QRect(static_cast<int>(i) * AWidth, 0, AWidth, R.height()));
      AParts[i](P, QRect(static_cast<int>(i) * AWidth, 0, AWidth, R.height()));
      P.restore();
    }
  };
}

// The updater's buttons: blue when idle, grey when the mouse is over them.
TDraw BlueButton(const char* AWord, bool AHover) {
  return [=](QPainter& P, const QRect& R) {
    const int pixels = R.height() * 11 / 23;
    if (AHover)
      Button(P, R, QColor(236, 238, 242), QColor(200, 204, 212), AWord, QColor(20, 30, 60), pixels);
    else
      Button(P, R, QColor(120, 170, 250), Blue, AWord, QColor(10, 20, 50), pixels);
  };
}

TDraw TargetButton(bool ADown) {
  return [=](QPainter& P, const QRect& R) {
    const int pixels = R.height() * 11 / 23;
    if (ADown)
      Button(P, R, QColor(255, 214, 120), QColor(240, 150, 20), QString(), Qt::black, pixels);
    else
      Button(P, R, QColor(236, 238, 242), QColor(190, 196, 206), QString(), Qt::black, pixels);
  };
}

std::vector<TPicture> SharedPictures() {
  return {
      {"updater/imagelist1", "PNG", 4 * 88, 23,
       Strip(88, {BlueButton("Update", false), BlueButton("Update", true), BlueButton("Close", false),
                  BlueButton("Close", true)})},
      {"updater/imagelist2", "PNG", 4 * 24, 14,
       Strip(24, {TitleButton(false, false), TitleButton(false, true), TitleButton(true, false),
                  TitleButton(true, true)})},
      {"updater/image14", "PNG", 2, 2, Fill(QColor(160, 170, 190))},
      {"updater/image16", "PNG", 2, 2, Fill(QColor(160, 170, 190))},
      {"updater/image8", "PNG", 4, 13, Fill(QColor(120, 140, 180))},
      {"jpg/getup", "JPG", 88, 60, TargetButton(false)},
      {"jpg/getdown", "JPG", 88, 60, TargetButton(true)},
      {"jpg/closebutton", "JPG", 88, 23, BlueButton("Close", true)},
      {"jpg/closebutton1", "JPG", 88, 23, BlueButton("Close", false)},
  };
}

// ---- The converter's set ----

// A push button with a word: blue when idle, light when the mouse is over it.
TDraw WordButton(const char* AWord, bool AHover) {
  return [=](QPainter& P, const QRect& R) {
    Button(P, R, AHover ? QColor(250, 252, 255) : QColor(120, 170, 250), AHover ? QColor(200, 214, 236) : Blue,
           QString::fromUtf8(AWord), AHover ? DarkBlue : QColor(Qt::white), R.height() * 10 / 23);
  };
}

// The main window's tool buttons: a round symbol over a word.
TDraw ToolButton(const char* AWord, QChar ASymbol, bool AHover) {
  return [=](QPainter& P, const QRect& R) {
    P.setRenderHint(QPainter::Antialiasing);
    if (AHover) {
      P.setPen(QColor(150, 180, 230));
      P.setBrush(QColor(232, 241, 255));
      P.drawRoundedRect(QRectF(R).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
    const QRectF circle(R.center().x() - 18, R.top() + 6, 36, 36);
    QLinearGradient g(circle.topLeft(), circle.bottomLeft());
    g.setColorAt(0, AHover ? QColor(130, 200, 255) : QColor(100, 160, 250));
    g.setColorAt(1, AHover ? QColor(40, 140, 255) : Blue);
    P.setPen(Qt::NoPen);
    P.setBrush(g);
    P.drawEllipse(circle);
    P.setFont(Font(20));
    P.setPen(Qt::white);
    P.drawText(circle, Qt::AlignCenter, QString(ASymbol));
    P.setFont(Font(10));
    P.setPen(DarkBlue);
    DrawWords(P, QRect(R.left(), R.top() + 44, R.width(), 18), Qt::AlignCenter, QString::fromUtf8(AWord));
  };
}

// A framed picture with a title and a line of text: header, splash, About and wait pictures.
TDraw Banner(const char* ATitle, const char* AText, const QColor& ATop, const QColor& ABottom) {
  return [=](QPainter& P, const QRect& R) {
    Gradient(P, R, ATop, ABottom);
    P.setPen(Qt::white);
    P.setFont(Font(qMin(28, R.height() / 5)));
    DrawWords(P, R.adjusted(16, 8, -16, -R.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(ATitle));
    P.setFont(Font(12, false));
    DrawWords(P, R.adjusted(16, R.height() / 2, -16, -8), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromUtf8(AText));
  };
}

// The main window's header: the tool buttons cover its left part from x 7 to 416 and y 32 to 98,
// the title buttons its top right corner, so the name and the line under it stand at the right.
TDraw Header(const char* ATitle, const char* AText, const QColor& ATop, const QColor& ABottom) {
  return [=](QPainter& P, const QRect& R) {
    Gradient(P, R, ATop, ABottom);
    const QRect words(440, 24, R.width() - 440 - 20, R.height() - 24 - 10);
    P.setPen(Qt::white);
    P.setFont(Font(30));
    DrawWords(P, words.adjusted(0, 0, 0, -words.height() / 2 + 6), Qt::AlignRight | Qt::AlignBottom,
               QString::fromUtf8(ATitle));
    P.setFont(Font(13, false));
    DrawWords(P, words.adjusted(0, words.height() / 2 + 10, 0, 0), Qt::AlignRight | Qt::AlignTop,
               QString::fromUtf8(AText));
  };
}

// Row icons of the job list: 0 a pair of circling arrows, 1 a check mark.
TDraw RowIcon(bool ACheck) {
  return [=](QPainter& P, const QRect& R) {
    P.fillRect(R, Qt::white);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(30, 160, 60), 2));
    if (ACheck) {
      P.drawPolyline(QPolygon({QPoint(3, 8), QPoint(7, 12), QPoint(13, 4)}));
    } else {
      P.drawArc(QRectF(R).adjusted(2.5, 2.5, -2.5, -2.5), 30 * 16, 150 * 16);
      P.drawArc(QRectF(R).adjusted(2.5, 2.5, -2.5, -2.5), 210 * 16, 150 * 16);
    }
  };
}

// A hover pair "jpg/<name>" and "jpg/<name>1"; APlainIsHover says which of the two is the hover look.
void AddPair(std::vector<TPicture>& AList, const char* AName, int AWidth, int AHeight, bool APlainIsHover,
             const std::function<TDraw(bool AHover)>& ALook) {
  const QByteArray name = "jpg/" + QByteArray(AName);
  AList.push_back({name, "JPG", AWidth, AHeight, ALook(APlainIsHover)});
  AList.push_back({name + '1', "JPG", AWidth, AHeight, ALook(!APlainIsHover)});
}

std::vector<TPicture> ConverterPictures() {
  std::vector<TPicture> list;
  struct TTool {
    const char* Name;
    const char* Word;
    QChar Symbol;
    int Width;
  };
  const TTool tools[] = {{"add", "Add", u'+', 66},        {"remove", "Remove", u'-', 66},
                         {"settings", "Settings", u'*', 66}, {"start", "Start", u'>', 65},
                         {"pause", "Pause", u'=', 65},     {"stop", "Stop", u'#', 65},
                         {"update", "Update", u'^', 66}};
  for (const TTool& t : tools)
    AddPair(list, t.Name, t.Width, 66, false, [&t](bool AHover) { return ToolButton(t.Word, t.Symbol, AHover); });
  AddPair(list, "min", 24, 14, false, [](bool AHover) { return TitleButton(false, AHover); });
  AddPair(list, "close", 25, 14, false, [](bool AHover) { return TitleButton(true, AHover); });

  // Word buttons: for most the hover look is the plain name and the normal look ends in "1";
  // "ok" and "cancel" have it the other way round.
  struct TWord {
    const char* Name;
    const char* Word;
    bool PlainIsHover;
  };
  const TWord words[] = {{"btnok", "OK", true},       {"btncancel", "Cancel", true}, {"btnapply", "Apply", true},
                         {"secn", "", true},          {"changebtn", "Change", true}, {"ok", "OK", false},
                         {"cancel", "Cancel", false}};
  for (const TWord& w : words)
    AddPair(list, w.Name, 88, 23, w.PlainIsHover, [&w](bool AHover) { return WordButton(w.Word, AHover); });
  list.push_back({"jpg/smok1", "JPG", 95, 25, WordButton("OK", false)});
  list.push_back({"jpg/smok2", "JPG", 95, 25, WordButton("OK", true)});
  list.push_back({"jpg/smclose1", "JPG", 36, 18, TitleButton(true, false)});
  list.push_back({"jpg/smclose2", "JPG", 36, 18, TitleButton(true, true)});

  // Pictures that the forms show as they are.
  const QColor top(70, 140, 255), bottom(20, 70, 190);
  list.push_back({"trevacon/header", "PNG", 800, 106,
                  Header("Velmora", "Orvelle Video Converter", top, bottom)});
  list.push_back({"trevacon/listheader", "PNG", 8, 22, [](QPainter& P, const QRect& R) {
                    Gradient(P, R, QColor(246, 249, 255), QColor(214, 226, 246));
                  }});
  list.push_back({"trevacon/bottombar", "PNG", 800, 34, [=](QPainter& P, const QRect& R) { Gradient(P, R, top, bottom); }});
  list.push_back({"trevacon/frame", "PNG", 4, 4, Fill(QColor(160, 180, 215))});
  list.push_back({"trevacon/optionback", "PNG", 697, 486, [=](QPainter& P, const QRect& R) {
                    Gradient(P, QRect(R.left(), R.top(), R.width(), 40), top, bottom);
                    P.fillRect(R.adjusted(0, 40, 0, 0), QColor(240, 245, 252));
                  }});
  list.push_back({"trevacon/about", "PNG", 493, 350,
                  Banner("Orvelle Video Converter", "Velmora 2.0 - a converter for video and audio files.",
                         top, bottom)});
  list.push_back({"trevacon/splash", "PNG", 452, 252,
                  Banner("Orvelle Video Converter", "Starting, please wait ...", top, bottom)});
  list.push_back({"trevacon/liveupdate", "PNG", 349, 80,
                  Banner("Live Update", "Looking up the latest version, please wait ...", top, bottom)});
  list.push_back({"trevacon/rowicon0", "PNG", 16, 16, RowIcon(false)});
  list.push_back({"trevacon/rowicon1", "PNG", 16, 16, RowIcon(true)});
  return list;
}

// ---- Writing ----

struct TSet {
  const char* Name;
  std::vector<TPicture> (*Pictures)();
};

const TSet Sets[] = {{"orvelle_pictures", SharedPictures}, {"converter_pictures", ConverterPictures}};

QString FileNameOf(const TPicture& APicture) {
  QString name = QString::fromLatin1(APicture.Alias).replace(u'/', u'_');
  return name + (QByteArray(APicture.Format) == "JPG" ? u".jpg"_qs : u".png"_qs);
}

QImage Drawn(const TPicture& APicture) {
  QImage image(APicture.Width, APicture.Height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  APicture.Draw(p, image.rect());
  p.end();
  return image;
}

// Writes the pictures and the resource file listing them; false (with a message) when a file cannot be written.
bool WriteSet(const TSet& ASet, const QString& AFolder) {
  const QString qrcName = AFolder + QString::fromLatin1(ASet.Name) + u".qrc"_qs;
  QFile qrc(qrcName);
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(qrcName));
    return false;
  }
  QTextStream list(&qrc);
  list << "<RCC>\n  <qresource prefix=\"/\">\n";
  for (const TPicture& pic : ASet.Pictures()) {
    const QString file = FileNameOf(pic);
    if (!Drawn(pic).save(AFolder + file, pic.Format, 90)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(AFolder + file));
      return false;
    }
    list << "    <file alias=\"" << pic.Alias << "\">" << file << "</file>\n";
  }
  list << "  </qresource>\n</RCC>\n";
  list.flush();
  return qrc.error() == QFileDevice::NoError;
}

}  // namespace

int main(int argc, char** argv) {
  const TSet* set = nullptr;
  for (const TSet& s : Sets)
    if (argc == 3 && std::strcmp(argv[1], s.Name) == 0) set = &s;
  if (set == nullptr) {
    std::fprintf(stderr, "usage: %s orvelle_pictures|converter_pictures <output folder>\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const bool written = WriteSet(*set, QString::fromLocal8Bit(argv[2]) + u'/');
  return written && !WordsCut ? 0 : 1;
}
