/*
 * Draws a bold, underlined caption on a filled background and opens the stored URL on a left
 * click. Setters repaint only when the value actually changes, and every paint first refits the
 * widget to the caption as measured in LinkFont. The text colour switches to HoverColor on enter
 * and back to m_linkColor on leave. A click turns m_linkColor into VisitedColor, which shows once
 * the pointer has left.
 */
#include "tools/cwHyperLink.h"

#include "platform/shellapi/ShellExecute.h"
#include "platform/ui/Application.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
const QColor HoverColor(255, 0, 0);
const QColor VisitedColor(255, 0, 255);
}  // namespace

TcwHyperLink::TcwHyperLink(QWidget* parent)
    : QWidget(parent),
      TComponent(nullptr),
      m_color(palette().color(QPalette::Button))
{
    resize(100, 10);
    setCursor(Qt::PointingHandCursor);
}

void TcwHyperLink::SetURL(const std::string& url) { m_url = url; }

void TcwHyperLink::SetCaption(const QString& caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

void TcwHyperLink::SetColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TcwHyperLink::SetFontName(const QString& name)
{
    if (name == m_fontName)
        return;
    m_fontName = name;
    update();
}

QFont TcwHyperLink::LinkFont() const
{
    QFont f = font();  // the window's face unless a name is given
    if (!m_fontName.isEmpty())
        f.setFamilies({m_fontName});
    f.setBold(true);
    f.setUnderline(true);
    return f;
}

void TcwHyperLink::FitToText()
{
    const QFontMetrics m(LinkFont());
    // The margins are three pixels on each side and one above and below. A caption 94 px wide on a
    // 16 px line gives 100 x 18, matching the text drawn at x 3 with its baseline at 1 + ascent.
    const QSize wanted(m.horizontalAdvance(m_caption) + 6, m.height() + 2);
    // A resize triggers another paint, and this check ends that cycle once the size fits.
    if (size() != wanted)
        resize(wanted);
}

void TcwHyperLink::paintEvent(QPaintEvent* event)
{
    // The label follows its caption at every paint; a resize repaints it.
    FitToText();
    QPainter p(this);
    p.fillRect(event->rect(), m_color);
    const QFont f = LinkFont();
    p.setFont(f);
    p.setPen(m_textColor);
    p.drawText(3, 1 + QFontMetrics(f).ascent(), m_caption);
}

void TcwHyperLink::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The caption is measured in the widget's font, so a font change must refit and repaint it.
    if (event->type() == QEvent::FontChange)
        update();
}

void TcwHyperLink::SetTextColor(const QColor& color)
{
    m_textColor = color;
    update();
}

void TcwHyperLink::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    SetTextColor(HoverColor);
}

void TcwHyperLink::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    SetTextColor(m_linkColor);
}

void TcwHyperLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !IsDesigning()) {
        // A link that cannot be opened is not reported; it still counts as visited.
        platform::shellapi::ShellExecute(platform::ui::application().MainForm, "open", m_url, "", "",
                                         platform::shellapi::SW_SHOWNORMAL);
        // The new colour shows only after leaveEvent, because the text keeps the hover colour
        // while the pointer is over it.
        m_linkColor = VisitedColor;
    }
    QWidget::mousePressEvent(event);
}
