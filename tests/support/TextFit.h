#pragma once

// Whether a window's texts show whole, measured the way Qt lays them out: the font a widget
// really draws with, against the room its style leaves for the text inside the part of the
// widget that its parents let show. Each function returns one line per text that is cut
// (empty when all fit), naming the widget, the text and the two widths.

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
// as the paint engine receives it: a caption that is painted shortened, or whose painted text
// runs past its section's right edge, is cut.
QStringList CutPaintedHeaderTexts(QHeaderView* header);

// The rows of a tree that its item delegate would elide: each row's width that the delegate
// asks for against the width that the row has, for every row that is expanded into view.
QStringList CutTreeTexts(const QTreeView* tree);
