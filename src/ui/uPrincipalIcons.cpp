/*
 * Paints 16 by 16 icons for users, groups and unknown SIDs in code, with the colour taken from the
 * activity and kind and the figure from one shared helper.
 */
#include "uPrincipalIcons.h"

#include <QPainter>
#include <QPixmap>

namespace tarvox {
namespace {

// A head and shoulders at (AX, AY) of the given width.
void DrawPerson(QPainter& APainter, qreal AX, qreal AY, qreal AWidth) {
  const qreal head = AWidth * 0.45;
  APainter.drawEllipse(QRectF(AX + (AWidth - head) / 2, AY, head, head));
  // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse;
  // width 10 gives shoulders 5 high.
  APainter.drawChord(QRectF(AX, AY + head * 1.05, AWidth, AWidth), 0, 180 * 16);
}

}  // namespace

QIcon PrincipalIcon(TPrincipalKind AKind, bool AActive) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = !AActive                         ? QColor(150, 150, 150)
                        : AKind == TPrincipalKind::Group ? QColor(40, 120, 60)
                        : AKind == TPrincipalKind::User  ? QColor(40, 90, 170)
                                                         : QColor(170, 60, 40);
  painter.setPen(colour.darker(140));
  painter.setBrush(colour);
  if (AKind == TPrincipalKind::Group) {
    DrawPerson(painter, 0.5, 2, 9);
    // Drawn second, this figure covers the first where they overlap, from 6.5 to 9.5.
    DrawPerson(painter, 6.5, 3, 9);
  } else {
    DrawPerson(painter, 3, 1, 10);
  }
  if (AKind == TPrincipalKind::Unknown) {
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawText(QRectF(3, 1, 10, 14), Qt::AlignCenter, QStringLiteral("?"));
  }
  return QIcon(picture);
}

}  // namespace tarvox
