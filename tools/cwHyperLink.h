// A one-line underlined link label: blue at rest, red under the mouse,
// fuchsia once clicked; a left press opens its URL with the desktop's
// handler. It sizes itself to its caption.
#pragma once

#include "rtl/Component.h"

#include <QColor>
#include <QWidget>

#include <string>

class TcwHyperLink : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr const char* DefaultURL = "http://www.ostrel.example";

    explicit TcwHyperLink(QWidget* parent = nullptr);

    const std::string& URL() const { return m_url; }
    void SetURL(const std::string& url);
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    const QColor& Color() const { return m_color; }
    void SetColor(const QColor& color);
    const QString& FontName() const { return m_fontName; }
    void SetFontName(const QString& name);

    QColor TextColor() const { return m_textColor; }
    QColor LinkColor() const { return m_linkColor; }

    // Off at run time; a link being designed opens nothing.
    void SetDesigning(bool on) { TComponent::SetDesigning(on); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont LinkFont() const;
    void FitToText();
    void SetTextColor(const QColor& color);

    std::string m_url = DefaultURL;
    QString m_caption = QString::fromLatin1(DefaultURL);
    QColor m_color;
    QString m_fontName;
    QColor m_linkColor{0, 0, 255};
    QColor m_textColor{0, 0, 255};
};
