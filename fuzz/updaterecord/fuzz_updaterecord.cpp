// The update record reader: any bytes in, a record or a refusal out; a
// record read writes itself back as it was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "UpdateRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    UpdateRecord record;
    if (!UpdateRecord::parse(bytes, &record))
        return 0;
    UpdateRecord again;
    if (!UpdateRecord::parse(record.text(), &again) || again.text() != record.text())
        abort();
    return 0;
}
