#pragma once

#include <cstdint>
#include <string>

namespace vlp::account
{

/**
    The downloaded release file and the signed manifest written beside it, shared by the update manager and the
    updater program (which has no framework, so only the standard library is used here).

    The manifest file ("<release file>.vlpmanifest") holds the manifest's bytes exactly as signed, CR LF, the
    Base64 signature, CR LF. A manifest may itself hold line breaks; the signature never does, so the file is
    split at its last line break but one.
*/
namespace ReleaseFile
{
    /** The manifest file's bytes. */
    std::string formatManifestFile (const std::string& manifestText, const std::string& signatureBase64);

    /** The reverse of formatManifestFile; false when the bytes are not of that form. */
    bool parseManifestFile (const std::string& bytes, std::string& manifestText, std::string& signatureBase64);

    /**
        Opens a file for reading at once, whatever lies at the path: without following a link there and without
        waiting (a pipe waits for a writer, a device may never answer), then keeps it only when it is a regular
        file. The descriptor (close-on-exec, reads blocking as usual), or -1; notAFile (may be null) tells a
        link, pipe, device, socket or folder from a file that is missing or may not be read. With followLink a
        link is followed and what it leads to must be a regular file.
    */
    int openRegularFile (const std::string& path, bool* notAFile = nullptr, bool followLink = false);

    /** Writes everything the source gives from its current offset to the target; false when a read or a write
        failed. Any thread. */
    bool copyAll (int sourceFd, int targetFd);

    /** The text when something else than a regular file lies where the release file is expected. */
    const char* notAFileError();

    /**
        Checks the file against the manifest's size and SHA-256 (read in blocks of 65536 bytes; the digest must
        equal sha256 exactly, lower-case). Empty when both match, else one German text: not a regular file (a
        link, pipe or device is refused at once, never waited on), not readable, size differs, checksum
        differs. Any thread.
    */
    std::string check (const std::string& path, int64_t size, const std::string& sha256);

    /**
        The same check on a file already open for reading (from its current offset), writing every byte it
        checks to targetFd as well (-1 for none): what is written is exactly what was checked, whatever happens
        to the file's name meanwhile. A failed write counts as not readable. Any thread.
    */
    std::string checkAndCopy (int sourceFd, int targetFd, int64_t size, const std::string& sha256);

    /** Reads a whole regular file of at most maxBytes (opened as openRegularFile does); false when it is no
        regular file, cannot be read or is longer. */
    bool readSmallFile (const std::string& path, size_t maxBytes, std::string& bytes);
} // namespace ReleaseFile

} // namespace vlp::account
