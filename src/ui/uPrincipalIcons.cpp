#include "uPrincipalIcons.h"

#include <QPainter>
#include <QPixmap>

namespace tarvox {
namespace {

// A head and shoulders at (AX, AY) of the given width.
void DrawPerson(QPainter& APainter, qreal AX, qreal AY, qreal AWidth) {
  const qreal Head = AWidth * 0.45;
  APainter.drawEllipse(QRectF(AX + (AWidth - Head) / 2, AY, Head, Head));
  APainter.drawChord(QRectF(AX, AY + Head * 1.05, AWidth, AWidth), 0, 180 * 16);
}

}  // namespace

QIcon PrincipalIcon(TPrincipalKind AKind, bool AActive) {
  QPixmap Picture(16, 16);
  Picture.fill(Qt::transparent);
  QPainter Painter(&Picture);
  Painter.setRenderHint(QPainter::Antialiasing);
  const QColor Colour = !AActive                         ? QColor(150, 150, 150)
                        : AKind == TPrincipalKind::Group ? QColor(40, 120, 60)
                        : AKind == TPrincipalKind::User  ? QColor(40, 90, 170)
                                                         : QColor(170, 60, 40);
  Painter.setPen(Colour.darker(140));
  Painter.setBrush(Colour);
  if (AKind == TPrincipalKind::Group) {
    DrawPerson(Painter, 0.5, 2, 9);
    DrawPerson(Painter, 6.5, 3, 9);
  } else {
    DrawPerson(Painter, 3, 1, 10);
  }
  if (AKind == TPrincipalKind::Unknown) {
    Painter.setPen(QPen(Qt::white, 1.5));
    Painter.drawText(QRectF(3, 1, 10, 14), Qt::AlignCenter, QStringLiteral("?"));
  }
  return QIcon(Picture);
}

}  // namespace tarvox
