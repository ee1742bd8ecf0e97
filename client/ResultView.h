#pragma once

class QTreeView;

// The result list's painting. Its cells are painted by the view's style through the standard
// item delegate; what is the list's own is fitted here, once its columns have their widths:
// - the list's font: the window's, narrowed only as far as a size of seven digits needs to
//   show whole in the size column, as the style measures a cell;
// - the header: a style of its own whose sort marks are the `markSize` square glyphs of the
//   header images, laid out at that size (so a mark never makes the header taller) and drawn
//   in the right end of the section, where the caption is not; the caption stays where and
//   as wide as it is without a mark;
// - the header's font: the window's, narrowed only as far as every caption needs to show whole
//   beside a mark, the same for every section with or without one.
// GUI thread only.
void SetUpResultPainting(QTreeView* list, int markSize);
