// The program's window font: SimSun 12 pixels, falling back to whichever CJK
// face is installed, so Chinese captions never render as boxes.
#pragma once

#include <QFont>
#include <QStringList>

inline QFont programFont()
{
    QFont f;
    f.setFamilies(QStringList{QString::fromUtf8("SimSun"), QString::fromUtf8("宋体"),
                              QString::fromUtf8("Noto Sans CJK SC"), QString::fromUtf8("WenQuanYi Micro Hei"),
                              QString::fromUtf8("WenQuanYi Zen Hei"), QString::fromUtf8("Droid Sans Fallback")});
    f.setPixelSize(12);
    return f;
}
