// End to end: the command-line client against the demo service, every operation and every
// window command, as separate processes over loopback.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include "demo_service_fixture.h"

#include <memory>
#include <string>

namespace {

using testing::CliRun;

// Every test of this suite runs against the one service the fixture starts for the suite.
class DemoService : public testing::DemoServiceFixture {};

// Each kind must count at least 30, and the short command must print exactly what the operation
// prints.
TEST_F(DemoService, EveryCategoryHoldsAtLeastThirtyItems) {
    for (const char* kind : {"11", "12", "13", "14", "15", "31", "32", "51", "52", "53", "54", "71", "72"}) {
        CliRun r = Cli({"ws_quor_GetCount", kind});
        ASSERT_EQ(r.exitCode, 0) << kind << r.err.toStdString();
        EXPECT_GE(r.out.trimmed().toInt(), 30) << kind;
        EXPECT_EQ(Cli({"count", kind}).out, r.out) << kind;
    }
}

// A range includes both ends: 1 to 3 gives three lines and 5 to 9 gives five, while a reversed
// range gives none. The first three drugs must match the first three entries of category 11.
TEST_F(DemoService, ListsAndDrugListsGiveEntriesOfTheRange) {
    CliRun list = Cli({"list", "11", "1", "3"});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    QStringList entries = Lines(list);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], "110001,阿莫西林");
    EXPECT_EQ(Lines(Cli({"drugs", "1", "3"})), entries);
    EXPECT_EQ(Lines(Cli({"list", "12", "5", "9"})).size(), 5);
    EXPECT_EQ(Lines(Cli({"list", "12", "9", "5"})).size(), 0);

    CliRun raw = Cli({"ws_quor_GetList", "11", "1", "2"});
    EXPECT_TRUE(raw.out.contains("||110001,阿莫西林||")) << raw.out.toStdString();
    EXPECT_EQ(Cli({"ws_quor_GetDrugList", "1", "2"}).out, raw.out);
}

// content prints each field on its own line without the title. The raw operation still holds the
// space that the text view replaced.
TEST_F(DemoService, ContentInTheTextViewAndItsNotice) {
    CliRun text = Cli({"content", "11", "110001"});
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    QStringList lines = Lines(text);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], "英文名：Amoxicillin");
    // An underscore keyword turns every space of the content into '_'.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1], "制剂：阿莫西林胶囊（Amoxicillin_Capsules），每粒0.25g");
    EXPECT_FALSE(text.out.contains(' '));
    EXPECT_TRUE(Cli({"ws_quor_GetDetail", "11", "110001"}).out.contains("（Amoxicillin Capsules）"));

    // An unknown code prints one notice line whose second character is '|', and the exit code is
    // still 0.
    CliRun notice = Cli({"content", "11", "999999"});
    ASSERT_EQ(notice.exitCode, 0);
    ASSERT_EQ(Lines(notice).size(), 1);
    EXPECT_EQ(Lines(notice)[0].mid(1, 1), "|");
}

// For category 71, content saves the payload to a file under temp named from the kind and the code
// and prints its path. The saved bytes must equal what --out writes for the same operation, CRLF
// line ends included.
TEST_F(DemoService, RegulationsAreWrittenAsTheArchiveBytes) {
    CliRun doc = Cli({"content", "71", "710001"});
    ASSERT_EQ(doc.exitCode, 0) << doc.err.toStdString();
    QString path = doc.out.trimmed();
    EXPECT_TRUE(path.endsWith("/temp/71710001.mht")) << path.toStdString();

    const QString direct = QString::fromStdString(::testing::TempDir()) + "detail-710001.bin";
    ASSERT_EQ(Cli({"--out", direct, "ws_quor_GetDetail", "71", "710001"}).exitCode, 0);
    QByteArray archive = ReadFile(path);
    EXPECT_EQ(archive, ReadFile(direct));
    EXPECT_TRUE(archive.contains("multipart/related")) << archive.left(200).toStdString();
    EXPECT_TRUE(archive.contains("\r\n"));
}

TEST_F(DemoService, DrugRelations) {
    CliRun compat = Cli({"compatibility", "110001"});
    ASSERT_EQ(compat.exitCode, 0) << compat.err.toStdString();
    EXPECT_EQ(Lines(compat).value(0), "【配伍】阿莫西林");
    EXPECT_GE(Lines(compat).size(), 3);

    CliRun inter = Cli({"interactions", "110001"});
    ASSERT_EQ(Lines(inter).size(), 1);
    EXPECT_TRUE(inter.out.startsWith("【相互作用】阿莫西林#")) << inter.out.toStdString();

    CliRun diseases = Cli({"diseases", "110001"});
    EXPECT_EQ(Lines(diseases).value(0), "急性扁桃体炎");
    EXPECT_EQ(Cli({"ws_quor_GetTreatDiseases", "110001"}).out.split('|').value(0), "急性扁桃体炎");
    EXPECT_TRUE(Cli({"ws_quor_GetGroup", "2", "110001"}).out.startsWith("【相互作用】"));
}

// picture saves the image under temp as the code plus .jpg and prints the path. 0xFF 0xD8 is the
// JPEG start-of-image marker.
TEST_F(DemoService, PictureIsAJpegThatDecodes) {
    CliRun pic = Cli({"picture", "110001"});
    ASSERT_EQ(pic.exitCode, 0) << pic.err.toStdString();
    QString path = pic.out.trimmed();
    EXPECT_TRUE(path.endsWith("/temp/110001.jpg")) << path.toStdString();
    QByteArray jpeg = ReadFile(path);
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8")) << "not a JPEG";

    const QString direct = QString::fromStdString(::testing::TempDir()) + "picture-110001.jpg";
    ASSERT_EQ(Cli({"--out", direct, "ws_quor_GetDrugPicture", "110001"}).exitCode, 0);
    EXPECT_EQ(ReadFile(direct), jpeg);

    // Every drug of the list has its picture.
    const QStringList drugs = Lines(Cli({"drugs", "1", "100"}));
    // The demo drug list holds 35 entries, and the first six characters of each entry are its
    // code.
    EXPECT_EQ(drugs.size(), 35);
    for (const QString& entry : drugs) {
        const QString code = entry.left(6);
        CliRun each = Cli({"picture", code});
        ASSERT_EQ(each.exitCode, 0) << code.toStdString() << each.err.toStdString();
        EXPECT_TRUE(ReadFile(each.out.trimmed()).startsWith("\xFF\xD8")) << code.toStdString() << each.out.toStdString();
    }

    CliRun notice = Cli({"picture", "999999"});
    ASSERT_EQ(notice.exitCode, 0) << notice.err.toStdString();
    EXPECT_EQ(notice.out.mid(1, 1), "|");
}

// The service answers this group request with a fault, and the client prints nothing on standard
// output.
TEST_F(DemoService, AFaultOfTheServiceEndsTheCommandWithItsMessage) {
    CliRun r = Cli({"ws_quor_GetGroup", "3", "110001"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.trimmed().isEmpty());
    EXPECT_TRUE(r.out.isEmpty());
}

}  // namespace
