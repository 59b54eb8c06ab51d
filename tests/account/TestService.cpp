/*
 * Runs the Python test service as a child process, sends it control calls over libcurl and ends it
 * again. The constructor blocks until the child has printed its first line or closed its output,
 * then points VELLORA_CA_FILE at the service's certificate. The destructor settles that variable
 * first, then stops the child and deletes its folder last. The helpers go through control(), which
 * blocks the calling thread, so no messages run on that thread meanwhile.
 */
#include "account/TestService.h"

#include "support/TempFolder.h"

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlp::test
{

namespace
{
// libcurl may deliver one reply in several pieces, so each is appended. Returning any other number
// than the bytes received would make libcurl abort the transfer.
size_t collect (char* data, size_t size, size_t count, void* target)
{
    static_cast<juce::MemoryBlock*> (target)->append (data, size * count);
    return size * count;
}
} // namespace

juce::var jsonObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (name, value);
    return juce::var (object);
}

TestService::TestService()
    : folder (makeTempFolder ("vlp-service"))
{
    int input[2], output[2];
    if (::pipe (input) != 0 || ::pipe (output) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, input[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, output[1], 1);
    // The child gives up its copy of the write end; otherwise closing toService here would never
    // reach it as the end of its input.
    posix_spawn_file_actions_addclose (&actions, input[1]);
    posix_spawn_file_actions_addclose (&actions, output[0]);

    const std::string script = VLP_TEST_SERVICE_SCRIPT;
    const std::string where = folder.getFullPathName().toStdString();
    // Debian's interpreter when it is there (setup installs it); another one from the search path otherwise.
    const char* python = ::access ("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    char* argv[] = { const_cast<char*> (python), const_cast<char*> (script.c_str()), const_cast<char*> (where.c_str()),
                     nullptr };
    const bool spawned = posix_spawnp (&pid, python, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (input[0]);
    ::close (output[1]);
    toService = input[1];
    if (! spawned)
    {
        // After a failed spawn the value of pid is unspecified, and the destructor signals and
        // waits for any positive one.
        pid = -1;
        ::close (output[0]);
        return;
    }

    // The first line is "PORT <n>" once the service listens.
    if (FILE* lines = ::fdopen (output[0], "r"))
    {
        char line[64] = {};
        // A line such as "PORT 45123" sets port to 45123. Another line sets it to 0, and a child
        // that ends without a line leaves the initial 0, so isRunning() is false in both cases.
        if (std::fgets (line, sizeof (line), lines) != nullptr && std::sscanf (line, "PORT %d", &port) != 1)
            port = 0;
        std::fclose (lines);
    }

    if (const char* previous = std::getenv ("VELLORA_CA_FILE"))
    {
        hadCaFile = true;
        previousCaFile = previous;
    }
    ::setenv ("VELLORA_CA_FILE", certificateFile().getFullPathName().toRawUTF8(), 1);
}

TestService::~TestService()
{
    if (hadCaFile)
        ::setenv ("VELLORA_CA_FILE", previousCaFile.toRawUTF8(), 1);
    else
        ::unsetenv ("VELLORA_CA_FILE");

    if (toService >= 0)
        ::close (toService); // the service ends when its input closes
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        // Waiting reaps the child and makes sure it has ended before its folder is deleted.
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
    folder.deleteRecursively();
}

juce::String TestService::syncListWithUnreadableEntry (const juce::String& email, const juce::String& key)
{
    juce::StringArray elements;
    const auto stored = control ("/_test/sync", jsonObject ({ { "email", email } }));
    if (auto* store = stored.getDynamicObject())
        for (const auto& entry : store->getProperties())
        {
            auto element = juce::JSON::toString (jsonObject ({ { "kind", entry.value["kind"] }, { "name", entry.value["name"] },
                                                               { "version", entry.value["version"] },
                                                               { "deleted", entry.value["deleted"] } }), true);
            // The closing brace is cut off and the field added as text, so an element ending in
            // "deleted": false} goes on with the device name instead. The raw literal keeps the
            // NUL as a six-character JSON escape, which the reader of the reply has to decode.
            if (entry.name.toString() == key)
                element = element.trimEnd().dropLastCharacters (1) + R"(, "device_name": "B\u0000se"})";
            elements.add (element);
        }
    return "{\"items\": [" + elements.joinIntoString (", ") + "]}";
}

juce::var TestService::control (const juce::String& path, const juce::var& body)
{
    CURL* curl = curl_easy_init();
    const auto url = (baseUrl() + path).toStdString();
    const auto ca = certificateFile().getFullPathName().toStdString();
    const auto text = juce::JSON::toString (body.isVoid() ? jsonObject ({}) : body, true).toStdString();
    juce::MemoryBlock reply;

    curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt (curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt (curl, CURLOPT_TIMEOUT, 30L);
    // POSTFIELDS turns the request into a POST, while the log and totp calls stay GET. libcurl
    // does not copy the text, so it has to live until curl_easy_perform returns.
    if (! path.endsWith ("/log") && ! path.endsWith ("/totp"))
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform (curl);
    curl_easy_cleanup (curl);
    // Without a reply the empty text parses to a void var, which log() turns into an empty array
    // and newRefreshToken() into an empty string.
    return juce::JSON::parse (reply.toString());
}

juce::Array<juce::var> TestService::log()
{
    const auto entries = control ("/_test/log");
    juce::Array<juce::var> result;
    if (auto* array = entries.getArray())
        result.addArray (*array);
    return result;
}

// Fetches the whole log anew on each call. A logged "/api/v1/updates/check?version=1.1.1" counts
// for "/api/v1/updates/check", and the returned entry still has its query.
juce::Array<juce::var> TestService::callsOf (const juce::String& path)
{
    juce::Array<juce::var> result;
    for (const auto& entry : log())
        if (entry["path"].toString().upToFirstOccurrenceOf ("?", false, false) == path)
            result.add (entry);
    return result;
}

void TestService::fault (const juce::String& path, const juce::String& kind,
                         std::initializer_list<std::pair<const char*, juce::var>> options)
{
    auto description = jsonObject ({ { "path", path }, { "kind", kind } });
    for (const auto& [name, value] : options)
        description.getDynamicObject()->setProperty (name, value);
    control ("/_test/fault", description);
}

juce::String TestService::newRefreshToken (const juce::String& email)
{
    return control ("/_test/session", jsonObject ({ { "email", email } }))["refresh_token"].toString();
}

} // namespace vlp::test
