// Draws the converter's own window pictures and writes them, with the Qt resource file that lists
// them, into the folder given as the only argument. Run at build time; nothing binary is committed.
//
// Names: "jpg/<name>" are the "JPG" hover pictures (found by their lower-case name);
// "trevacon/<name>" are the pictures that the converter's forms show as they are.
// The target buttons' "GetUp"/"GetDown" and the notification's "CloseButton" pair are drawn
// with the shared pictures under resources/.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using TDraw = std::function<void(QPainter&, const QRect&)>;

struct TPicture {
  const char* Alias;
  const char* Format;  // "PNG" or "JPG"
  int Width;
  int Height;
  TDraw Draw;
};

const QColor Blue(38, 111, 254);
const QColor DarkBlue(20, 50, 120);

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

// A push button with a word: blue when idle, light when the mouse is over it.
TDraw WordButton(const char* AWord, bool AHover) {
  return [=](QPainter& P, const QRect& R) {
    P.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(R.topLeft(), R.bottomLeft());
    g.setColorAt(0, AHover ? QColor(250, 252, 255) : QColor(120, 170, 250));
    g.setColorAt(1, AHover ? QColor(200, 214, 236) : Blue);
    P.setPen(QColor(40, 70, 140));
    P.setBrush(g);
    P.drawRoundedRect(QRectF(R).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    P.setFont(Font(R.height() * 10 / 23));
    P.setPen(AHover ? DarkBlue : Qt::white);
    P.drawText(R, Qt::AlignCenter, QString::fromUtf8(AWord));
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
    P.drawText(QRect(R.left(), R.top() + 44, R.width(), 18), Qt::AlignCenter, QString::fromUtf8(AWord));
  };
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

// A framed picture with a title and a line of text: header, splash, About and wait pictures.
TDraw Banner(const char* ATitle, const char* AText, const QColor& ATop, const QColor& ABottom) {
  return [=](QPainter& P, const QRect& R) {
    Gradient(P, R, ATop, ABottom);
    P.setPen(Qt::white);
    P.setFont(Font(qMin(28, R.height() / 5)));
    P.drawText(R.adjusted(16, 8, -16, -R.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8(ATitle));
    P.setFont(Font(12, false));
    P.drawText(R.adjusted(16, R.height() / 2, -16, -8), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromUtf8(AText));
  };
}

TDraw Fill(const QColor& AColor) {
  return [=](QPainter& P, const QRect& R) { P.fillRect(R, AColor); };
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

std::vector<TPicture> Pictures() {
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
  static std::vector<QByteArray> names;  // keeps the alias texts alive
  auto alias = [](const QByteArray& AName) {
    names.push_back(AName);
    return names.back().constData();
  };
  names.reserve(64);
  for (const TTool& t : tools) {
    list.push_back({alias("jpg/" + QByteArray(t.Name)), "JPG", t.Width, 66, ToolButton(t.Word, t.Symbol, false)});
    list.push_back({alias("jpg/" + QByteArray(t.Name) + "1"), "JPG", t.Width, 66, ToolButton(t.Word, t.Symbol, true)});
  }
  list.push_back({"jpg/min", "JPG", 24, 14, TitleButton(false, false)});
  list.push_back({"jpg/min1", "JPG", 24, 14, TitleButton(false, true)});
  list.push_back({"jpg/close", "JPG", 25, 14, TitleButton(true, false)});
  list.push_back({"jpg/close1", "JPG", 25, 14, TitleButton(true, true)});

  // Word buttons whose hover look is the plain name and whose normal look ends in "1".
  struct TWord {
    const char* Name;
    const char* Word;
    int Width;
    int Height;
  };
  const TWord hoverPlain[] = {{"btnok", "OK", 88, 23},       {"btncancel", "Cancel", 88, 23},
                              {"btnapply", "Apply", 88, 23}, {"secn", "", 88, 23},
                              {"changebtn", "Change", 88, 23}};
  for (const TWord& w : hoverPlain) {
    list.push_back({alias("jpg/" + QByteArray(w.Name)), "JPG", w.Width, w.Height, WordButton(w.Word, true)});
    list.push_back({alias("jpg/" + QByteArray(w.Name) + "1"), "JPG", w.Width, w.Height, WordButton(w.Word, false)});
  }
  // Word buttons whose hover look ends in "1" and whose normal look is the plain name.
  const TWord hoverOne[] = {{"ok", "OK", 88, 23}, {"cancel", "Cancel", 88, 23}};
  for (const TWord& w : hoverOne) {
    list.push_back({alias("jpg/" + QByteArray(w.Name)), "JPG", w.Width, w.Height, WordButton(w.Word, false)});
    list.push_back({alias("jpg/" + QByteArray(w.Name) + "1"), "JPG", w.Width, w.Height, WordButton(w.Word, true)});
  }
  list.push_back({"jpg/smok1", "JPG", 95, 25, WordButton("OK", false)});
  list.push_back({"jpg/smok2", "JPG", 95, 25, WordButton("OK", true)});
  list.push_back({"jpg/smclose1", "JPG", 36, 18, TitleButton(true, false)});
  list.push_back({"jpg/smclose2", "JPG", 36, 18, TitleButton(true, true)});

  // Pictures that the forms show as they are.
  const QColor top(70, 140, 255), bottom(20, 70, 190);
  list.push_back({"trevacon/header", "PNG", 800, 106,
                  Banner("Velmora", "Orvelle Video Converter", top, bottom)});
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

QString FileNameOf(const TPicture& APicture) {
  QString name = QString::fromLatin1(APicture.Alias).replace(u'/', u'_');
  return name + (QByteArray(APicture.Format) == "JPG" ? u".jpg"_qs : u".png"_qs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]) + u'/';
  QFile qrc(out + u"converter_pictures.qrc"_qs);
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
  QTextStream list(&qrc);
  list << "<RCC>\n  <qresource prefix=\"/\">\n";
  for (const TPicture& pic : Pictures()) {
    QImage image(pic.Width, pic.Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter p(&image);
      pic.Draw(p, image.rect());
    }
    const QString file = FileNameOf(pic);
    if (!image.save(out + file, pic.Format, 90)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(out + file));
      return 1;
    }
    list << "    <file alias=\"" << pic.Alias << "\">" << file << "</file>\n";
  }
  list << "  </qresource>\n</RCC>\n";
  return 0;
}
