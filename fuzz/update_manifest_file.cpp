// The ".vlpmanifest" beside a downloaded release, as the updater reads it: any bytes. What parses must be written
// back byte for byte, and any manifest text (line breaks included) with a signature must come back unchanged; a
// parsed manifest goes on through the verification with its own signature and with the fuzzer's.

#include "FuzzChecks.h"
#include "FuzzUpdateKey.h"
#include "account/ReleaseFile.h"
#include "account/UpdateManifest.h"

#include <string>

using namespace vlp;
using namespace vlp::account;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const fuzz::UpdateKey key;
    const std::string bytes (reinterpret_cast<const char*> (data), size);

    std::string manifest, signature;
    if (ReleaseFile::parseManifestFile (bytes, manifest, signature))
    {
        fuzz::require (ReleaseFile::formatManifestFile (manifest, signature) == bytes, "a manifest file not read exactly");
        UpdateManifest fields;
        verifyUpdateManifest (manifest, signature, key.publicBase64, fields);
        verifyUpdateManifest (manifest, key.sign (manifest.data(), manifest.size()), key.publicBase64, fields);
    }

    // The bytes as a manifest text: written and read back unchanged.
    const auto signed_ = key.sign (data, size);
    std::string readManifest, readSignature;
    fuzz::require (ReleaseFile::parseManifestFile (ReleaseFile::formatManifestFile (bytes, signed_), readManifest,
                                                   readSignature)
                       && readManifest == bytes && readSignature == signed_,
                   "a written manifest file not read back");
    return 0;
}
