// The pages' shared script library, evaluated as the pages' engine does.
#include <gtest/gtest.h>

#include <QFile>
#include <QJSEngine>

namespace {

QJSValue util(QJSEngine& engine)
{
    QFile file(QStringLiteral(TAV_SOURCE_DIR "/shell/qml/Util.js"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QStringLiteral(".pragma library"));
    const QJSValue result = engine.evaluate(text);
    EXPECT_FALSE(result.isError()) << result.toString().toStdString();
    return engine.globalObject();
}

} // namespace

TEST(QmlUtil, ScreenLockNeedsANonEmptyMatchingPin)
{
    QJSEngine engine;
    QJSValue unlocks = util(engine).property(QStringLiteral("pinUnlocks"));
    struct Case {
        const char* typed;
        const char* deciphered; // "" is also what a damaged stored PIN deciphers to
        bool unlocks;
    };
    for (const Case& c : {Case{"4711", "4711", true}, Case{"4712", "4711", false}, Case{"", "", false},
                          Case{"4711", "", false}, Case{"", "4711", false}})
        EXPECT_EQ(unlocks.call({QString::fromLatin1(c.typed), QString::fromLatin1(c.deciphered)}).toBool(), c.unlocks)
            << c.typed << "/" << c.deciphered;
}

TEST(QmlUtil, LettersForAdaptersAndStrands)
{
    QJSEngine engine;
    QJSValue u = util(engine);
    EXPECT_EQ(u.property(QStringLiteral("incChar")).call({QStringLiteral("A"), 2}).toString(), QStringLiteral("C"));
    QJSValue strand = u.property(QStringLiteral("strandStr"));
    const std::pair<int, const char*> cases[] = {{0, "a"}, {25, "z"}, {26, "aa"}, {27, "ab"}, {52, "ba"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(strand.call({n}).toString(), QString::fromLatin1(text)) << n;
}
