/*
 * Chooses the client the process uses: instance() prefers a pointer set for a test and otherwise
 * builds a default from the environment, the first time one is needed. The base versions of the
 * optional calls pass resend() on to update() and answer the enumerating ones with an error. The
 * test pointer and the client count are atomic, so threads can use them without a lock.
 */
#include "LcdManagerClient.h"

#include "LcdNoneClient.h"
#include "LcdSimulatorClient.h"

#include <atomic>

static std::atomic<LcdManagerClient*> testClient{nullptr};

static std::atomic<int> liveClients{0};

LcdManagerClient::LcdManagerClient()
{
    ++liveClients;
}

LcdManagerClient::~LcdManagerClient()
{
    --liveClients;
}

int LcdManagerClient::liveCount()
{
    return liveClients.load();
}

LcdManagerClient* LcdManagerClient::testInstance()
{
    return testClient.load();
}

int LcdManagerClient::resend(int device, const LcdBitmap* bitmap, unsigned priority)
{
    return update(device, bitmap, priority);
}

int LcdManagerClient::setDeviceFamilies(int, unsigned)
{
    return LcdErrNotImplemented;
}

int LcdManagerClient::enumerate(int, int, LcdDeviceDesc*)
{
    return LcdErrNotImplemented;
}

int LcdManagerClient::openByIndex(LcdOpenByIndexContext*)
{
    return LcdErrNotImplemented;
}

LcdManagerClient* LcdManagerClient::instance()
{
    // Read on each call, so setInstance() takes effect at once, but a caller that kept an earlier
    // pointer goes on using that client.
    if (LcdManagerClient* client = testClient.load())
        return client;
    // Never destroyed: the driver's worker may still run while the process ends.
    static LcdManagerClient* fallback = createFromEnvironment().release();
    return fallback;
}

void LcdManagerClient::setInstance(LcdManagerClient* client)
{
    testClient.store(client);
}

std::unique_ptr<LcdManagerClient> LcdManagerClient::createFromEnvironment()
{
    const QString folder = qEnvironmentVariable("VISTRUM_LCD_SIMULATOR");
    if (!folder.isEmpty())
        return std::unique_ptr<LcdManagerClient>(new LcdSimulatorClient(folder));
    return std::unique_ptr<LcdManagerClient>(new LcdNoneClient);
}
