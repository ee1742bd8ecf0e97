/*
 * Turns the user's play commands into "play" requests on the get channel, sends each answer of
 * that channel to the download, add or play path, and drives the player panel from a timer. A play
 * request keeps the record's ID in m_playRequestID. SelectedID takes that ID only after the
 * answer's address has opened in Player. BeginStream then shifts CurrentID into PreviousID, so
 * MarkNowPlaying can move the result-list mark from the old row to the new one. On each tick,
 * player_timerTimer reads the player's mode to size the bars, refresh the LED numbers and enable
 * the buttons and menu items. led_timerTimer redraws the scrolling title from LedTitle and
 * MarqueePos, which BeginStream resets.
 */
#include "Main.h"

#include <QAction>
#include <QPainter>
#include <QTimer>

#include "service/Data.h"
#include "service/Keys.h"
#include "Knob.h"
#include "PlayerLogic.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/http/HTTPGet.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LEDLabel.h"
#include "service/Answers.h"

// Play requests, the get channel's answers, the player panel and the LED displays.
// Everything here runs on the GUI thread.

namespace {

// The item that carries the player's mark shows a check; the other two show no box at all.
void SetCheckedItem(QAction* item, bool checked)
{
    item->setCheckable(checked);
    item->setChecked(checked);
}

} // namespace

// With no picture set, the label paints in its usual way. Otherwise the pixmap is drawn unscaled
// at the top-left corner, and QLabel's own drawing, with its alignment and scaling, is skipped.
void TImage::paintEvent(QPaintEvent* event)
{
    const QPixmap picture = pixmap();
    if (picture.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, picture);
}

// ---------------------------------------------------------------- play requests

namespace {

// Nothing is sent without a selected result row. The ID is stored twice. SelectedID takes it at
// once, and m_playRequestID keeps it so the play answer can restore SelectedID, which a playlist
// play started while waiting overwrites.
void SendPlayRequest(TFormMain* form)
{
    const int row = form->SelectedResultRow();
    if (row < 0)
        return;
    form->SelectedID = form->ResultRow(row).SubItems.value(8);
    form->m_playRequestID = form->SelectedID;
    Data::SendServiceRequest(form->HTTPGetGet, Data::GetMp3URL + QStringLiteral("?act=play&id=") + form->SelectedID);
}

} // namespace

void TFormMain::Pehrt1Click()
{
    SendPlayRequest(this);
}

void TFormMain::Pehrt2Click()
{
    SendPlayRequest(this);
}

void TFormMain::list_mp3DblClick()
{
    SendPlayRequest(this);
}

void TFormMain::list_mp3KeyDown(int key, Qt::KeyboardModifiers)
{
    if (key == 13)
        SendPlayRequest(this);
}

// ---------------------------------------------------------------- the get channel

void TFormMain::HTTPGetGetDoneString(const QByteArray& result)
{
    // Read and check the whole answer before its first effect.
    const Answers::Result<Answers::GetMp3> answer = Answers::ReadGetMp3(result);
    // An answer of another kind is not this channel's, so it passes with no effect and no message.
    if (answer.outcome == Answers::Outcome::AnotherKind)
        return;
    // An answer of the right kind that lacks values counts as a failed request.
    if (!answer.HasValues()) {
        HTTPGetGetError();
        return;
    }
    const Answers::GetRecord& record = answer.values.record;
    // Down and add answers go to their own handlers. Any other action falls through and is treated
    // as a play.
    if (answer.values.action == Answers::GetAction::Down) {
        DownAnswer(record);
        return;
    }
    if (answer.values.action == Answers::GetAction::Add) {
        AddAnswer(record, answer.values.kam);
        return;
    }

    // The play answer.
    const QString& address = record.address;
    const QString title = PlayerLogic::PlayTitle(record.interpret, record.jmeno, record.album);
    if (!Player)
        return;
    // Only http(s) addresses from the service reach the player; anything else fails as the
    // player's own open failure does, with its box, and nothing changes.
    if (!PlayerLogic::IsStreamAddress(address)) {
        Dialogs::ShowTitledMessage(QStringLiteral("Nelze přehrát tuto MP3:\n") + address, QStringLiteral("Chyba"));
        return;
    }
    // When the open fails, PlaylistMode, SelectedID and every mark stay as they were.
    if (!Player->Open(address))
        return;
    // The stream now comes from the result list. PlaylistMode off hides previous and next on the
    // next timer tick. SelectedID takes the ID this request was sent for, even if a playlist play
    // changed it in the meantime.
    PlaylistMode = false;
    SelectedID = m_playRequestID;
    BeginStream(title);

    // The mark moves within the result list, and every playlist row loses its mark because this
    // stream did not come from the playlist.
    MarkNowPlaying();
    for (int i = 0; i < PlaylistRowCount(); ++i)
        SetPlaylistImage(i, -1);
}

// Relies on BeginStream having shifted the IDs. Rows holding the previous ID are cleared before
// rows holding the current ID get picture 2. So when the same record is played twice in a row, its
// row ends up marked, not cleared.
void TFormMain::MarkNowPlaying()
{
    for (int row : m_resultModel->rowsHolding(ResultColumn::RecordID, PreviousID))
        SetResultImage(row, -1);
    for (int row : m_resultModel->rowsHolding(ResultColumn::RecordID, CurrentID))
        SetResultImage(row, 2);
}

void TFormMain::HTTPGetGetError()
{
    Dialogs::ShowMessage(Keys::RequestFailedText);
}

// Needs a stream already opened in Player, because the total time and the bitrate are read from it
// before Play starts. The scroll position goes back to 0, and the numbers show zero elapsed time
// until the next timer tick.
void TFormMain::BeginStream(const QString& title)
{
    PreviousID = CurrentID;
    CurrentID = SelectedID;
    LedTitle = title;
    MarqueePos = 0;
    TotalTimeText = PlayerLogic::MinSec(Player->GetLengthMs());
    BitrateText = PlayerLogic::BitrateText(Player->StreamInfo().KbitRate);
    led_cisla->setCaption(BitrateText + QStringLiteral("00:00/") + TotalTimeText);
    Player->Play();
}

// ---------------------------------------------------------------- the player panel

void TFormMain::player_timerTimer()
{
    if (!Player)
        return;
    // The total time follows the length: a stream's is corrected as its frames arrive. The
    // played part and the elapsed time are taken against this one reading.
    const quint32 length = Player->GetLengthMs();
    // In standby the last total time is kept. In any other mode it follows the length read above.
    if (Player->Mode() != plmStandby)
        TotalTimeText = PlayerLogic::MinSec(length);
    // The download bar moves only for network streams with a known size. A size of 0 leaves the
    // bar as it is.
    if (Player->IsNetStream()) {
        const quint32 size = Player->StreamInfo().StreamSize;
        if (size != 0)
            bar_down->resize(PlayerLogic::DownloadedWidth(Player->GetDownloadedBytes(), BarScale, size, bar_down->width()),
                             bar_down->height());
    }
    // While stopped, the played bar is not sized from the position. The stopped branch below sets
    // it to zero width instead.
    if (Player->Mode() != plmStopped)
        bar_play->resize(PlayerLogic::PlayedWidth(Player->GetPositionMs(), BarScale, length, bar_play->width()),
                         bar_play->height());
    // The elapsed time is redrawn only while playing. When paused the display holds its last
    // reading, and when stopped it is reset below.
    if (Player->Mode() == plmPlaying)
        led_cisla->setCaption(PlayerLogic::NumbersCaption(
            BitrateText, PlayerLogic::MinSec(PlayerLogic::ShownPosition(Player->GetPositionMs(), length)), TotalTimeText));

    // Buttons, menu items and pictures by mode: the highlighted picture marks the mode.
    auto show = [this](bool playOn, bool pauseStopOn, QAction* checked, int playPic, int pausePic, int stopPic) {
        bt_play->setEnabled(playOn);
        Play1->setEnabled(playOn);
        bt_pause->setEnabled(pauseStopOn);
        Pause1->setEnabled(pauseStopOn);
        bt_stop->setEnabled(pauseStopOn);
        Stop1->setEnabled(pauseStopOn);
        for (QAction* item : {Play1, Pause1, Stop1})
            SetCheckedItem(item, item == checked);
        bt_play->setPicture(bt_player.value(playPic));
        bt_pause->setPicture(bt_player.value(pausePic));
        bt_stop->setPicture(bt_player.value(stopPic));
    };
    // Stopped: zero elapsed time against the current total, an empty played bar, and play as the
    // only enabled action.
    if (Player->Mode() == plmStopped) {
        led_cisla->setCaption(BitrateText + QStringLiteral("00:00/") + TotalTimeText);
        bar_play->resize(0, bar_play->height());
        show(true, false, Stop1, 0, 2, 5);
    }
    // In standby none of the three branches runs, so the buttons, the checks and the pictures keep
    // their last state.
    if (Player->Mode() == plmPaused)
        show(true, false, Pause1, 0, 3, 4);
    if (Player->Mode() == plmPlaying)
        show(false, true, Play1, 1, 2, 4);

    // Previous and next are offered only while the stream came from the playlist.
    Pedchoz1->setEnabled(PlaylistMode);
    Dal1->setEnabled(PlaylistMode);
}

namespace {

// Seeks only while playing or paused. PlayerLogic::SeekTarget turns x into a target against the
// current length and BarScale. The numbers are redrawn at once, even when paused, without waiting
// for the next tick.
void Seek(TFormMain* form, int x)
{
    TBASSPlayer* player = form->Player;
    if (!player || (player->Mode() != plmPlaying && player->Mode() != plmPaused))
        return;
    const quint32 length = player->GetLengthMs();
    player->SeekMs(PlayerLogic::SeekTarget(x, length, form->BarScale));
    form->TotalTimeText = PlayerLogic::MinSec(length);
    form->led_cisla->setCaption(PlayerLogic::NumbersCaption(
        form->BitrateText, PlayerLogic::MinSec(PlayerLogic::ShownPosition(player->GetPositionMs(), length)), form->TotalTimeText));
}

} // namespace

// A click on either bar seeks the same way, the download bar included.
void TFormMain::bar_downMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int)
{
    Seek(this, x);
}

void TFormMain::bar_playMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int)
{
    Seek(this, x);
}

void TFormMain::bt_playClick()
{
    if (Player)
        Player->Play();
}

void TFormMain::bt_pauseClick()
{
    if (Player)
        Player->Pause(true);
}

void TFormMain::bt_stopClick()
{
    if (Player)
        Player->Stop();
}

void TFormMain::Play1Click()
{
    bt_playClick();
}

void TFormMain::Pause1Click()
{
    bt_pauseClick();
}

void TFormMain::Stop1Click()
{
    bt_stopClick();
}

// Ignored while the player or the knob is missing. Otherwise the knob's position goes to the
// player unchanged.
void TFormMain::player_volumeChange()
{
    if (Player && player_volume)
        Player->SetVolume(player_volume->Position());
}

// ---------------------------------------------------------------- the title display

void TFormMain::led_timerTimer()
{
    led_text->setCaption(PlayerLogic::LedTick(LedTitle, MarqueePos));
}
