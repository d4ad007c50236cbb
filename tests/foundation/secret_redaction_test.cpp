// Console lines that name a secret in any ordinary spelling are hidden whole; other lines are
// shown as typed.
#include "foundation/secret_redaction.h"

#include "foundation/technician_mode.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

using namespace tavrel;

// Every line here must be flagged by namesSecret and also replaced whole by kHiddenConsoleLine,
// never partly masked. The storage-key call appears with brackets, an alias, concatenation,
// escapes, capitals and an unterminated string.
TEST(SecretRedaction, ALineThatNamesASecretIsHiddenWhole)
{
    const char* const hidden[] = {
        // Storage keys, in every form of the call.
        R"(proof.credentials("AKIA", "s3cr3t"))",
        R"(proof["credentials"]("id","s"))",
        R"(local c=proof.credentials c("id","s"))",
        R"(local p = proof; p . credentials ( "id" , "s" ))",
        R"(proof.credentials "id")",
        R"(proof['cred' .. 'entials']("id", "s"))",
        R"(proof["\99redentials"]("id", "s"))",
        R"(proof["\x63redentials"]("id", "s"))",
        R"(PROOF.CREDENTIALS("id", "s"))",
        R"(proof.credentials("AKIA", "unfinished)",
        R"(proof.uploadFileS3("a.txt", "k", "b", "id", [[top secret]]))",
        R"(local u = proof.downloadFileS3 u(f, k, b, id, s))",
        R"(proof.listS3("bucket", "id", "pw"))",
        // The password, the cipher and other secrets by name.
        R"(settings.key = "hunter2")",
        R"(gui.settings["key"] = "hunter2")",
        R"(print(global.decrypt(x)))",
        R"(local e = global.encrypt)",
        R"(accessKey = "x")",
        R"(secret_access_key = "x")",
        R"(t.sessionToken = "x")",
        R"(db.PASSWORD = "x")",
        R"(-- my key is in this comment)",
    };
    for (const char* text : hidden) {
        EXPECT_TRUE(namesSecret(text)) << text;
        EXPECT_EQ(shownConsoleLine(text), kHiddenConsoleLine) << text;
    }
    // The technician phrase anywhere in a line, in any case.
    const std::string phrase = technicianPhrase();
    // The phrase counts bare, after a leading space and inside a string literal, so no text around
    // it lets it through.
    for (const std::string& text : {phrase, " " + phrase, "print('" + phrase + "')"})
        EXPECT_TRUE(namesSecret(text)) << text;

    // Key or token inside a longer word, a name that only starts with uploadFileS3, and the empty
    // line must all pass unchanged, while accessKey and sessionToken above are hidden.
    const char* const shown[] = {
        "print(1)",
        "screen.brightness(1, 0.5)",
        "proof.uploadFileS3Later()",
        "keyboard = 1",
        "monkey = 2",
        "local tokenizer = 3",
        "?uptime()",
        "",
    };
    for (const char* text : shown) {
        EXPECT_FALSE(namesSecret(text)) << text;
        EXPECT_EQ(shownConsoleLine(text), text);
    }
}

TEST(SecretRedaction, TheEchoShowsTheLineOrTheHiddenTextButNeverThePhraseAlone)
{
    // The recorder collects what echoConsoleLine logs while it lives.
    test::HubRecorder hub;
    echoConsoleLine("print(1)", 0);
    echoConsoleLine(R"(local c=proof.credentials c("id","s3cret"))", 0);
    echoConsoleLine(technicianPhrase(), 0);
    // The phrase line leaves no record at all, not even the hidden text, so three echoes give two
    // lines.
    EXPECT_EQ(hub.logTexts(), (std::vector<std::string>{"print(1)", kHiddenConsoleLine}));
}
