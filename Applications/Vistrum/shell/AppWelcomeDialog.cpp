/*
 * Builds the welcome page, centres it on the primary screen and shows it, all from the
 * constructor. The text is the resource page if that opens, otherwise a built-in greeting. The
 * check box is loaded from the same settings key that its slot writes, so the choice is stored at
 * once, not when the dialog closes.
 */
#include "AppWelcomeDialog.h"
#include "ui_AppWelcomeDialog.h"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "BuildInfo.h"

// Read during construction, so another path has to be set before the dialog is created.
QString AppWelcomeDialog::whatsNewResource = QStringLiteral(":/vistrum/whatsnew.html");

AppWelcomeDialog::AppWelcomeDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
    , ui(new Ui_AppWelcomeDialog())
{
    QSettings settings;
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    // After the form, whose own title is only a placeholder.
    setWindowTitle(tr("Welcome"));
    ui->versionLabel->setText(QStringLiteral("Vistrum version %1").arg(BuildInfo::appVersion()));

    QString text = tr("<h2 align=\"center\">Thank you for using Vistrum!</h2>"
                      "<p align=\"justify\">If you like it, please recommend it to your friends on "
                      "<a href=\"http://www.quellmark.invalid/share/\">your favourite sites</a>. "
                      "Questions are welcome in the "
                      "<a href=\"http://www.quellmark.invalid/forum/\">Vistrum support forum</a>.</p>");
    QFile page(whatsNewResource);
    if (page.open(QIODevice::ReadOnly)) {
        QByteArray bytes = page.readAll();
        const int nul = bytes.indexOf('\0');
        // Everything from the first NUL byte on is dropped. A page that starts with one becomes
        // empty, yet still replaces the greeting.
        if (nul >= 0)
            bytes.truncate(nul);
        // The page names no version of its own: a number written there by
        // hand falls behind the one the build gives the program.
        text = QString::fromLatin1(bytes).replace(QLatin1String("@VERSION@"), BuildInfo::appVersion());
        page.close();
    }
    ui->welcomeText->setTextFormat(Qt::RichText);
    ui->welcomeText->setOpenExternalLinks(true);
    ui->welcomeText->setText(text);

    ui->dontShowAgainCheckBox->setChecked(settings.value(QStringLiteral("dontShowWelcome"), false).toBool());

    // The size has to be final before centring. On an available area of 1920 by 1080 at the
    // origin, a 600 by 400 dialog gets its top left corner at 660, 340.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
}

AppWelcomeDialog::~AppWelcomeDialog()
{
    delete ui;
}

void AppWelcomeDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

// Read only at the next start; the running program keeps its choice.
void AppWelcomeDialog::on_dontShowAgainCheckBox_stateChanged(int state)
{
    // A partly checked state would be stored as false.
    QSettings().setValue(QStringLiteral("dontShowWelcome"), state == Qt::Checked);
}

void AppWelcomeDialog::on_okButton_clicked()
{
    // Closing also deletes the dialog, through WA_DeleteOnClose.
    close();
}
