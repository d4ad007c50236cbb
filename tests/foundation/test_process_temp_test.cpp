// A test process leaves nothing in the temporary folder it was given, also when a death test's
// child ends without running a destructor; folders of test processes that were killed are removed
// by the next one.
#include "tests/support/private_temp_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using tavrel::test::PrivateTempFolder;

namespace {

constexpr const char kChildRole[] = "TAV_TEMP_FOLDER_CHILD";

QString folderOf(pid_t pid)
{
    return QString::fromStdString(PrivateTempFolder::namePrefix(pid)) + QStringLiteral("abcdef");
}

} // namespace

TEST(TestProcesses, LeaveNothingInTheirTemporaryFolder)
{
    if (qEnvironmentVariableIsSet(kChildRole)) {
        // Started by the test below: a death test whose child, a fresh process, makes folders
        // (its main's and its own) and ends without removing them.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                QTemporaryDir made;
                std::_Exit(made.isValid() ? 3 : 4);
            },
            ::testing::ExitedWithCode(3), "");
        return;
    }

    QTemporaryDir given;
    ASSERT_TRUE(given.isValid());
    // Left by a test process that was killed, and one of a process that still runs.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    QDir base(given.path());
    ASSERT_TRUE(base.mkpath(folderOf(gone) + QStringLiteral("/inside")));
    ASSERT_TRUE(base.mkdir(folderOf(::getpid())));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), given.path());
    environment.insert(QString::fromLatin1(kChildRole), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TestProcesses.LeaveNothingInTheirTemporaryFolder")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

    EXPECT_EQ(base.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(" | ").toStdString(),
              folderOf(::getpid()).toStdString());
}
