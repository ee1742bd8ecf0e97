#pragma once

// Whether a window's texts show whole, measured the way Qt lays them out: the font a widget
// really draws with, against the room its style leaves for the text inside the part of the
// widget that its parents let show. Each function returns one line per text that is cut
// (empty when all fit), naming the widget, the text and the two widths.

#include <QList>
#include <QRectF>
#include <QStringList>

class QHeaderView;
class QTreeView;
class QWidget;

// The plain-text labels and the buttons (push buttons, check boxes) of `window` that are
// visible in it now.
QStringList CutTexts(QWidget* window);

// The visible sections of a horizontal header whose caption is wider than the label room
// the style leaves in the section.
QStringList CutHeaderTexts(const QHeaderView* header);

// The captions a horizontal header really paints now (its sort marks included), each recorded
// as the paint engine receives it: a caption that is painted shortened, in a narrower or other
// font than the header's, or whose painted text runs past its section's right edge or into a
// picture painted in its section (a sort mark), is cut.
QStringList CutPaintedHeaderTexts(QHeaderView* header);

// Where `widget` paints pictures now (pixmaps and images), in its own coordinates.
QList<QRectF> PaintedPictures(QWidget* widget);

// The cells of one column of a tree that are in view now, as its viewport really paints them:
// a cell whose painted text is not its whole text, or runs past the cell's right edge, is cut.
QStringList CutPaintedCellTexts(QTreeView* tree, int column);

// The rows of a tree that its item delegate would elide: each row's width that the delegate
// asks for against the width that the row has, for every row that is expanded into view.
QStringList CutTreeTexts(const QTreeView* tree);
