// The renderer applet list from a data root's "renderers" folder, and finding rows in it.
#include "shell/objects/list_models.h"
#include "shell/objects/shunts.h"

#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace tavrel;

namespace {

QStringList names(const AppListModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.data(model.index(row), AppListModel::ModelDataRole).value<AppItem*>()->name);
    return list;
}

} // namespace

TEST(AppListModel, BuiltInPlayerFirstThenTheApplets)
{
    test::TempDataRoot root;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root.file("renderers/nested"))));
    for (const char* name : {"renderers/b.tavapp", "renderers/a.tavapp", "renderers/notes.txt", "renderers/nested/c.tavapp"}) {
        QFile file(QString::fromStdString(root.file(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    InputShunt& inputs = InputShunt::instance();
    inputs.buildRendererList();
    const AppListModel* model = inputs.rendererList();
    ASSERT_TRUE(model);
    const QStringList listed = names(*model);
    ASSERT_EQ(listed.size(), 3) << listed.join(",").toStdString();
    EXPECT_EQ(listed[0], QStringLiteral("Media Player"));
    // The folder's own order, which the file system decides.
    EXPECT_TRUE((listed.mid(1) == QStringList{"b", "a"}) || (listed.mid(1) == QStringList{"a", "b"}));
    EXPECT_TRUE(model->items()[0]->builtIn);
    EXPECT_EQ(model->getFilename(0).toUrl(), QUrl(QStringLiteral("Media Player")));
    const int a = listed.indexOf("a");
    EXPECT_EQ(model->getFilename(a).toUrl(), QUrl::fromLocalFile(QString::fromStdString(root.file("renderers/a.tavapp"))));
    // The one role of every list model: the row's object.
    EXPECT_EQ(model->roleNames(), (QHash<int, QByteArray>{{AppListModel::ModelDataRole, "modelData"}}));

    struct Case {
        QString text;
        int row;
    };
    for (const Case& c : {Case{QString::fromStdString(root.file("renderers/a.tavapp")), a},
                          Case{QUrl::fromLocalFile(QString::fromStdString(root.file("renderers/a.tavapp"))).toString(), a},
                          Case{"/elsewhere/a.night.qml", a}, Case{"Media Player", 0}, Case{"A", -1},
                          Case{"media player", -1}, Case{"", -1}})
        EXPECT_EQ(model->find(c.text), c.row) << c.text.toStdString();

    // Remote clients may ask for any row.
    for (int row : {-1, 3, 1 << 30})
        EXPECT_FALSE(model->getFilename(row).isValid()) << row;
}

TEST(AppListModel, EmptyModelFindsNothing)
{
    AppListModel model;
    EXPECT_EQ(model.find("Media Player"), -1);
    EXPECT_FALSE(model.getFilename(0).isValid());
}

TEST(AppListModel, MissingFolderGivesOnlyThePlayer)
{
    test::TempDataRoot root;
    InputShunt::instance().buildRendererList();
    EXPECT_EQ(names(*InputShunt::instance().rendererList()), QStringList{"Media Player"});
}

// The renderer setting names an applet by its file URL: read as a plain path, "my%20clock" would
// never match the applet "my clock", and the page would show none chosen.
TEST(AppListModel, AnAppletNamedByAFileUrlIsFoundWithItsPercentEncodingUndone)
{
    AppListModel model;
    auto* item = new AppItem;
    item->name = QStringLiteral("my clock");
    model.append(item);
    const QString url = QUrl::fromLocalFile(QStringLiteral("/data/renderers/my clock.tavapp")).toString(QUrl::FullyEncoded);
    ASSERT_TRUE(url.contains(QStringLiteral("%20")));
    EXPECT_EQ(model.find(url), 0);
    EXPECT_EQ(model.find(QStringLiteral("/data/renderers/my clock.tavapp")), 0);
}
