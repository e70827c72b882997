/*
 * Draws a rounded blue tile with two white rings at a requested pixel size, and builds a
 * multi-size icon from such pictures.
 */
#include "uProductPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tarvox {

QPixmap ProductPicture(int ASize) {
  QPixmap picture(ASize, ASize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(ASize * 0.04, ASize * 0.04, ASize * 0.92, ASize * 0.92);
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, QColor(0x2f, 0x80, 0xd8));
  fill.setColorAt(1, QColor(0x12, 0x3f, 0x86));
  QPainterPath shape;
  shape.addRoundedRect(box, ASize * 0.2, ASize * 0.2);
  painter.fillPath(shape, fill);
  // Two linked rings: a viewer and a host meeting at the server.
  QPen ring(Qt::white, ASize * 0.08);
  painter.setPen(ring);
  painter.setBrush(Qt::NoBrush);
  // The centres lie 0.24 apart and the radii add up to 0.34, so the rings cross: at size 100 they
  // share x from 45 to 55.
  const double r = ASize * 0.17;
  painter.drawEllipse(QPointF(ASize * 0.38, ASize * 0.5), r, r);
  painter.drawEllipse(QPointF(ASize * 0.62, ASize * 0.5), r, r);
  return picture;
}

QIcon ProductIcon() {
  QIcon icon;
  // Each size is painted afresh, so edges and line widths suit it.
  for (int size : {16, 22, 32, 48, 64, 128}) icon.addPixmap(ProductPicture(size));
  return icon;
}

}  // namespace tarvox
