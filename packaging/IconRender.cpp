// Renders the program's SVG icon into the PNG sizes of the hicolor theme at
// build time: iconrender SVG OUTDIR NAME SIZE... writes OUTDIR/SIZExSIZE/NAME.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

// Renders the SVG once for each requested size into a square, transparent ARGB image. It creates
// the OUTDIR/SIZExSIZE folder and saves NAME.png there, stopping with status 1 at an unreadable
// SVG or at the first failed write.
int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: iconrender SVG OUTDIR NAME SIZE...\n", stderr);
        return 2;
    }
    // The offscreen platform lets the tool run without a display; it has to be set before
    // QGuiApplication is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "iconrender: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        const QString folder = QStringLiteral("%1/%2x%2").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        QDir().mkpath(folder);
        if (!image.save(folder + '/' + QString::fromLocal8Bit(argv[3]) + ".png")) {
            std::fprintf(stderr, "iconrender: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
