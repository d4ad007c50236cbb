#include "shell/objects/global_shunt.h"
#include "shell/objects/list_models.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

#include <utility>
#include <vector>

using namespace tavrel;

TEST(ListModels, HandOutTheirItemsAndOwnThem)
{
    QPointer<WindowItem> first = new WindowItem;
    QPointer<WindowItem> second = new WindowItem;
    {
        WindowListModel model;
        model.append(first);
        model.append(second);
        EXPECT_EQ(model.rowCount(), 2);
        EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{256, "modelData"}}));
        EXPECT_EQ(model.data(model.index(1), 256).value<WindowItem*>(), second.data());
        EXPECT_FALSE(model.data(model.index(1), Qt::DisplayRole).isValid());
        EXPECT_FALSE(model.data(model.index(2), 256).isValid());

        std::vector<std::pair<int, int>> changes;
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex& from, const QModelIndex& to) { changes.emplace_back(from.row(), to.row()); });
        model.changed();
        model.changed(1);
        model.changed(5);
        EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));

        model.clear();
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_TRUE(first.isNull() && second.isNull());
        model.append(new WindowItem);
    }
}

// Kept against the written destructor, which removes the rows with the usual signals: a model is
// destroyed after its derived part (whose slots, such as the screen list's broadcasts, listen to
// those signals), so the items are deleted without announcing a removal.
TEST(ListModels, ADestroyedModelDeletesItsItemsWithoutRemovalSignalsItsDerivedSlotsCouldNoLongerTake)
{
    std::vector<QPointer<WindowItem>> items;
    int removals = 0;
    {
        WindowListModel model;
        for (int i = 0; i < 3; ++i) {
            items.emplace_back(new WindowItem);
            model.append(items.back());
        }
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, [&] { ++removals; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
    }
    EXPECT_EQ(removals, 0);
    for (const auto& item : items)
        EXPECT_TRUE(item.isNull());
}

// A page may take an item through the model's invokable data(); the engine must not take it over
// and collect it, or the model would delete it a second time.
TEST(ListModels, AnItemAPageTookThroughDataStaysTheModels)
{
    QPointer<ErrorItem> item = new ErrorItem;
    item->category = 4;
    {
        auto* model = new ErrorListModel;
        model->append(item);
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("errorModel"), model);
        QQmlExpression read(engine.rootContext(), nullptr,
                            QStringLiteral("errorModel.data(errorModel.index(0, 0), 256).category"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read.evaluate().toInt(), 4);
        engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(item.isNull());
        delete model;
    }
    EXPECT_TRUE(item.isNull());
}

TEST(GlobalShunt, ErrorCategories)
{
    for (int type : {0x2000, 0x2003, 0x2007, 0x2009, 0x200A, 0x200E, 0x2019})
        EXPECT_EQ(GlobalShunt::errorType(type), GlobalShunt::TileError) << type;
    for (int type : {2, 0x4000, 0x4009, 0x4010, 0x4012})
        EXPECT_EQ(GlobalShunt::errorType(type), GlobalShunt::AdapterError) << type;
    for (int type : {0x1000, 0x1001, 0x5000, 0x6000, 0x6002})
        EXPECT_EQ(GlobalShunt::errorType(type), GlobalShunt::ScreenError) << type;
    for (int type : {0, 1, 0x2001, 0x2008, 0x200B, 0x201A, 0x400A, 0x5001, 0x6003, -1})
        EXPECT_EQ(GlobalShunt::errorType(type), GlobalShunt::ControllerError) << type;
}
