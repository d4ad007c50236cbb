// The pages' shared script library, evaluated as the pages' engine does.
#include <gtest/gtest.h>

#include <QFile>
#include <QJSEngine>

namespace {

// Reads the pages' shared script from the source tree and evaluates it as plain script, so its
// top-level functions become properties of the engine's global object, which is returned; a
// missing file or a script error fails the test.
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

TEST(QmlUtil, LettersForAdaptersAndStrands)
{
    QJSEngine engine;
    QJSValue u = util(engine);
    EXPECT_EQ(u.property(QStringLiteral("incChar")).call({QStringLiteral("A"), 2}).toString(), QStringLiteral("C"));
    QJSValue strand = u.property(QStringLiteral("strandStr"));
    // Strand numbers count from 0 in letters: 0–25 are a–z, then two letters follow, so 26 gives
    // aa, 27 gives ab and 52 gives ba.
    const std::pair<int, const char*> cases[] = {{0, "a"}, {25, "z"}, {26, "aa"}, {27, "ab"}, {52, "ba"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(strand.call({n}).toString(), QString::fromLatin1(text)) << n;
}
