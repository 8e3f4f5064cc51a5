// Usage: halcyonix-screenshot <file.png>
// Saves the whole primary screen of $DISPLAY as an image.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // The application object must exist before primaryScreen can be asked for.
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: halcyonix-screenshot <file.png>\n";
        // Exit 2 means wrong usage, and exit 1 means no screen or a failed save.
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        err << "no screen\n";
        return 1;
    }
    // Window id 0 grabs the whole screen. save returns false if the PNG cannot be written.
    if (!screen->grabWindow(0).save(args.at(1), "PNG")) {
        err << "cannot write " << args.at(1) << '\n';
        return 1;
    }
    return 0;
}
