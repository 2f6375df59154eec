// The program's message box on a real display, for the window manager tests:
//   msgbox_probe box FACE CAPTION TEXT  shows the box as the window shows it (the
//                                       dialog font of FACE, 9 pt) until it is closed
//   msgbox_probe ink PNG ROWS           prints how many pixels of the image's first
//                                       ROWS rows (a frame's title bar) differ from
//                                       their row's most common colour: the ink of
//                                       the title, its buttons and its icon
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "font_map.h"
#include "qt_message_box.h"

namespace {
int Ink(const char* file, int rows) {
    QImage image(QString::fromLocal8Bit(file));
    if (image.isNull())
        return -1;
    long ink = 0;
    for (int y = 0; y < rows && y < image.height(); ++y) {
        std::map<QRgb, int> counts;
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
        QRgb background = 0;
        int most = 0;
        for (const auto& [colour, n] : counts)
            if (n > most)
                most = n, background = colour;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int diff = std::max({std::abs(qRed(p) - qRed(background)), std::abs(qGreen(p) - qGreen(background)),
                                       std::abs(qBlue(p) - qBlue(background))});
            ink += diff > 48 ? 1 : 0;
        }
    }
    std::printf("%ld\n", ink);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "ink") == 0)
        return Ink(argv[2], std::atoi(argv[3])) == 0 ? 0 : 1;
    if (argc != 5 || std::strcmp(argv[1], "box") != 0) {
        std::fprintf(stderr, "usage: msgbox_probe box FACE CAPTION TEXT | ink PNG ROWS\n");
        return 2;
    }
    QApplication app(argc, argv);
    QWidget owner; // never shown: the box takes its font and is centred on the screen
    owner.setFont(DialogFont(argv[2], 9));
    QtMessageBoxHandler(&owner)(argv[4], argv[3]);
    return 0;
}
