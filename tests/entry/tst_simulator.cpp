// The real program with the LCD Manager driver on its simulator: composed
// frames must come out as the simulator's PNG files.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class tst_Simulator : public QObject
{
    Q_OBJECT

    QString configFile(const QString& home) const
    {
        return home + QStringLiteral("/config/Quellmark/Vistrum.conf");
    }

    // Starts Vistrum, waits for the frame file and ends the program by SIGTERM.
    QImage runUntilFrame(const QString& home, const QString& simDir, const QString& frameFile)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VISTRUM_LCD_SIMULATOR"), simDir);
        QProcess proc;
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(QStringLiteral(VX_BIN_DIR "/Vistrum"), QStringList());
        if (!proc.waitForStarted(10000))
            return QImage();
        const QString path = simDir + QLatin1Char('/') + frameFile;
        QImage frame;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && frame.isNull()) {
            proc.waitForFinished(200);
            if (QFile::exists(path))
                frame.load(path);
        }
        ::kill(pid_t(proc.processId()), SIGTERM);
        if (!proc.waitForFinished(30000))
            proc.kill();
        if (frame.isNull())
            qWarning().noquote() << proc.readAll();
        return frame;
    }

private slots:
    void framesReachBothDisplays()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString sim = home.path() + QStringLiteral("/sim");
        const QString layoutDir = home.path() + QStringLiteral("/Documents/Vistrum/layouts/g19-default");
        QVERIFY(QDir().mkpath(layoutDir));
        QVERIFY(QFile::copy(QStringLiteral(VX_SOURCE_DIR "/Applications/Vistrum/shell/layouts/g19-default/g19-default.xml"),
                            layoutDir + QStringLiteral("/g19-default.xml")));
        {
            QSettings settings(configFile(home.path()), QSettings::IniFormat);
            settings.setValue(QStringLiteral("plugins/VX_LgLcdMan/enabled"), true);
            settings.setValue(QStringLiteral("plugins/VX_Logic/enabled"), true);
        }

        // Without a remembered device the largest one, the colour display, is chosen.
        const QImage qvga = runUntilFrame(home.path(), sim, QStringLiteral("qvga.png"));
        QCOMPARE(qvga.size(), QSize(320, 240));
        // The layout's ground is white and the Logic Box draws nothing visible.
        QCOMPARE(qvga.pixelColor(160, 120), QColor(Qt::white));

        {
            QSettings settings(configFile(home.path()), QSettings::IniFormat);
            // A remembered device id is matched without regard to case.
            settings.setValue(QStringLiteral("windows/devices/output"), QStringLiteral("bw"));
        }
        const QImage bw = runUntilFrame(home.path(), sim, QStringLiteral("bw.png"));
        QCOMPARE(bw.size(), QSize(160, 43));
        QCOMPARE(qGray(bw.pixel(80, 20)), 255);
    }
};

QTEST_GUILESS_MAIN(tst_Simulator)
#include "tst_simulator.moc"
