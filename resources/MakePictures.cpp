// Draws the programs' own pictures and writes them, with the Qt resource file that lists them,
// into the folder given as the only argument. Run at build time; nothing binary is committed.
//
// Names: "updater/..." are the updater window's pictures (image-list strips, corners, frame);
// "jpg/<name>" are the "JPG" hover pictures, found by their lower-case name.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct TPicture {
  const char* Alias;   // resource path under ":/"
  const char* Format;  // "PNG" or "JPG"
  int Width;
  int Height;
  std::function<void(QPainter&, const QRect&)> Draw;
};

void Button(QPainter& P, const QRect& R, const QColor& ATop, const QColor& ABottom, const QString& AWord,
            const QColor& AText) {
  QLinearGradient g(R.topLeft(), R.bottomLeft());
  g.setColorAt(0, ATop);
  g.setColorAt(1, ABottom);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QColor(40, 70, 140));
  P.setBrush(g);
  P.drawRoundedRect(QRectF(R).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(R.height() * 11 / 23);
  f.setBold(true);
  P.setFont(f);
  P.setPen(AText);
  P.drawText(R, Qt::AlignCenter, AWord);
}

// A row of equal pictures side by side, as an image list is stored.
std::function<void(QPainter&, const QRect&)> Strip(int AWidth, std::vector<std::function<void(QPainter&, const QRect&)>> AParts) {
  return [AWidth, AParts](QPainter& P, const QRect& R) {
    for (size_t i = 0; i < AParts.size(); ++i) {
      P.save();
      P.setClipRect(QRect(static_cast<int>(i) * AWidth, 0, AWidth, R.height()));
      AParts[i](P, QRect(static_cast<int>(i) * AWidth, 0, AWidth, R.height()));
      P.restore();
    }
  };
}

auto BlueButton(const char* AWord, bool AHover) {
  return [=](QPainter& P, const QRect& R) {
    if (AHover)
      Button(P, R, QColor(236, 238, 242), QColor(200, 204, 212), AWord, QColor(20, 30, 60));
    else
      Button(P, R, QColor(120, 170, 250), QColor(38, 111, 254), AWord, QColor(10, 20, 50));
  };
}

auto TitleButton(bool AClose, bool AHover) {
  return [=](QPainter& P, const QRect& R) {
    const QColor base = AClose ? (AHover ? QColor(240, 90, 80) : QColor(200, 40, 30))
                               : (AHover ? QColor(90, 150, 255) : QColor(38, 111, 254));
    P.fillRect(R, base);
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

auto Fill(QColor AColor) {
  return [=](QPainter& P, const QRect& R) { P.fillRect(R, AColor); };
}

auto TargetButton(bool ADown) {
  return [=](QPainter& P, const QRect& R) {
    if (ADown)
      Button(P, R, QColor(255, 214, 120), QColor(240, 150, 20), QString(), Qt::black);
    else
      Button(P, R, QColor(236, 238, 242), QColor(190, 196, 206), QString(), Qt::black);
  };
}

const std::vector<TPicture>& Pictures() {
  static const std::vector<TPicture> list = {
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
  QFile qrc(out + u"pictures.qrc"_qs);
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
