#pragma once

#include <memory>

#include <QList>
#include <QString>

#include "platform/PlatformError.h"

class QTextCursor;
class QTextDocument;
class QTextEdit;
class QWidget;

// The client's built-in help pages and the renderer of their mark-up.
//
// A page is an XML document whose root (`help`) holds runs (`text`), each with the attributes
//   font  face name                col  colour as six hex digits BBGGRR
//   vel   size in points           b, i, u  "ano" = bold / italic / underlined (exact case)
//   pos   "l", "r", "c": alignment of the paragraph in which the run begins
// and a text in which "/n" is a line break (a new paragraph with the same alignment) and "/p"
// the character "<". Every child of the root is taken as a run, whatever its name.
// Everything here runs on the GUI thread.

// A conversion of an attribute value that failed (a size that is no decimal whole number,
// a colour that is no hexadecimal number).
class EConvertError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

extern const QString HelpUvod;
extern const QString HelpNovinky;
extern const QString HelpInformace;
extern const QString HelpRozhrani;
extern const QString HelpVyhledavani;
extern const QString HelpPlaylisty;
extern const QString HelpPrehravani;
extern const QString HelpStahovani;
extern const QString HelpNastaveni;
extern const QString HelpAktualizace;

// One page with the title under which the help window's topic tree lists it.
struct THelpPage
{
    QString Title;
    const QString* Text;
};

// The ten pages in the order of the topic tree ("Úvod" first).
const QList<THelpPage>& HelpPages();
// The page with exactly this title; null when none has it.
const QString* FindHelpPage(const QString& title);

// Inserts the runs of a page at the cursor, each in its format; the cursor ends after the
// last run. Raises EXmlError for a page that is not well-formed XML (before anything is
// inserted) and EConvertError for a run with a bad size or colour (the runs before it stay,
// the cursor after them).
void InsertHelpRuns(const QString& page, QTextCursor& cursor);

// The page as the help window shows it, in a document of its own. Raises as InsertHelpRuns.
std::unique_ptr<QTextDocument> RenderHelpPage(const QString& page);

// Replaces the whole content of `richEdit` by the rendered page, puts the caret at the start
// and gives the focus to `tree`. On an error (raised on) the rich edit keeps its previous
// content for malformed XML, or the runs before the bad one with the caret after them; the
// focus does not move.
void ShowHelpPage(QTextEdit* richEdit, QWidget* tree, const QString& page);
