// The account file: any bytes as a sealed file (a random key opens none of them), any bytes as the opened text,
// and every opened text sealed and opened again unchanged.

#include "FuzzChecks.h"
#include "account/AccountFile.h"

using namespace vlp;
using namespace vlp::account;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const AccountFile::Key key = [] {
        AccountFile::Key k {};
        for (size_t i = 0; i < k.size(); ++i)
            k[i] = (unsigned char)(i * 7 + 1);
        return k;
    }();

    const juce::MemoryBlock bytes (data, size);

    AccountFile::Contents sealedContents;
    fuzz::require (! AccountFile::open (bytes, key, sealedContents), "forged bytes opened");
    fuzz::require (sealedContents.refreshToken.isEmpty() && sealedContents.email.isEmpty(), "a refused file left values");

    AccountFile::Contents contents;
    if (AccountFile::parseContents (bytes, contents))
    {
        AccountFile::Contents again;
        fuzz::require (AccountFile::open (AccountFile::seal (contents, key), key, again), "a sealed file does not open");
        fuzz::require (again.refreshToken == contents.refreshToken && again.email == contents.email, "values changed");
    }
    else
    {
        fuzz::require (contents.refreshToken.isEmpty() && contents.email.isEmpty(), "a refused text left values");
    }
    return 0;
}
