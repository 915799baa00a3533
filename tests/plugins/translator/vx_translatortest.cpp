// A plug-in that shows weather texts through the translation library, as
// a plug-in from elsewhere would (vx_translatortest_probe.h says what it saw).
#include "vx_translatortest_probe.h"

#include "SimpleTranslator.h"
#include "VX_QtPlugin.h"
#include "vx_plugin_frame.h"

#include <QThread>

namespace {
// Static storage: the pointer vxtranslate_probe hands out ends with the image, so a reader must
// not use it after the unload.
vxtranslate_probe_t probe;
}

class VX_TranslatorTest : public VX_QtPlugin
{
public:
    const char* userInit() override
    {
        // Stored without the lock because the field is atomic.
        probe.initThread = QThread::currentThread();
        translator = new SimpleTranslator(QStringLiteral("weather"), this);
        translator->targetLanguage = QStringLiteral("de");
        translator->loadCache(true, false);
        translator->loadCache(false, false);

        const struct {
            const char* text;
            SimpleTranslator::TranslationType type;
        } items[] = {
            {"fog", SimpleTranslator::TranslateText},
            {"rain", SimpleTranslator::TranslateText},
            {"Mar / May", SimpleTranslator::TranslateMonthNames},
            {"hail", SimpleTranslator::TranslateText},
            {"N/A", SimpleTranslator::TranslateText},
        };
        QStringList shown;
        for (const auto& item : items) {
            QString text = QString::fromUtf8(item.text);
            // addItem gets the address of this copy and may rewrite it, so the text joins shown
            // only after the call, in the order of items: what became of "hail" is at index 3.
            translator->addItem(&text, item.type);
            shown << text;
        }
        translator->saveCache();

        // Taken only after the translating and saving, so a reader holding the lock can't stall
        // them.
        std::lock_guard<std::mutex> hold(probe.lock);
        probe.shown = shown;
        probe.languages = translator->languages.codes;
        probe.dataFile = translator->getCacheFileName(true, QString());
        // Read after saveCache, so it counts what the save left; it stays -1 until userInit has
        // come this far.
        probe.unsavedAfterSave = translator->unsaved.size();
        // Raised last and under the lock: a reader that sees the count grow and then takes the
        // lock finds the fields above filled.
        ++probe.inits;
        return nullptr;
    }

private:
    SimpleTranslator* translator = nullptr;
};

VX_PLUGIN(VX_TranslatorTest)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>TranslatorTest</id>"
                      "<rev>1</rev>"
                      "<api>5.0</api>"
                      "<ver>r1</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Translating test plug-in</shortdesc>"
                      "<longdesc><p>Shows its texts through the translation library.</p></longdesc>"
                      "</vistrumplugin>")

VX_EXPORT vxtranslate_probe_t* vxtranslate_probe()
{
    return &probe;
}
