#include <QApplication>

#include "platform/ApplicationTitle.h"
#include "platform/QtDesktop.h"
#include "ui/TForm1.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    platform::QtDesktop desktop(
        platform::ApplicationTitleFromProgramPath(QApplication::applicationFilePath()));
    TForm1 form1(desktop);
    form1.show();
    return QApplication::exec();
}
