#include "uProductPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tarvox {

QPixmap ProductPicture(int ASize) {
  QPixmap Picture(ASize, ASize);
  Picture.fill(Qt::transparent);
  QPainter Painter(&Picture);
  Painter.setRenderHint(QPainter::Antialiasing);
  const QRectF Box(ASize * 0.04, ASize * 0.04, ASize * 0.92, ASize * 0.92);
  QLinearGradient Fill(Box.topLeft(), Box.bottomRight());
  Fill.setColorAt(0, QColor(0x2f, 0x80, 0xd8));
  Fill.setColorAt(1, QColor(0x12, 0x3f, 0x86));
  QPainterPath Shape;
  Shape.addRoundedRect(Box, ASize * 0.2, ASize * 0.2);
  Painter.fillPath(Shape, Fill);
  // Two linked rings: a viewer and a host meeting at the server.
  QPen Ring(Qt::white, ASize * 0.08);
  Painter.setPen(Ring);
  Painter.setBrush(Qt::NoBrush);
  const double R = ASize * 0.17;
  Painter.drawEllipse(QPointF(ASize * 0.38, ASize * 0.5), R, R);
  Painter.drawEllipse(QPointF(ASize * 0.62, ASize * 0.5), R, R);
  return Picture;
}

QIcon ProductIcon() {
  QIcon Icon;
  for (int Size : {16, 22, 32, 48, 64, 128}) Icon.addPixmap(ProductPicture(Size));
  return Icon;
}

}  // namespace tarvox
