// The proof log: its own rotating files beside the program log on the one logging core.
#include "foundation/log_file.h"
#include "proof/proof_manager.h"
#include "tests/support/log_files.h"
#include "tests/support/temp_data_root.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>

using namespace tavrel;
using namespace tavrel::test;

namespace {

TEST(ProofLog, WritesOnlyWhileProofAndItsLogAreOnAndNeverMixesWithTheProgramLog)
{
    TempDataRoot root;
    const std::string proofFolder = root.path() + "/proof";
    {
        // The program log shares the logging core with the proof log made next.
        LogFile program(root.path() + "/logs", 13); // a program log of its own on the shared core
        program.enabled = true;
        ProofManager manager(proofFolder, 13);
        struct Step {
            bool useProof, logProof;
            const char* line;
        };
        // Only the two steps with both useProof and logProof on reach the proof file. Every step
        // writes a program line.
        const Step steps[] = {
            {false, false, "off 1"}, {false, true, "off 2"}, {true, false, "off 3"},
            {true, true, "{\"command\":\"newRecord\",\"n\":1}"}, {true, true, "{\"command\":\"newRecord\",\"n\":2}"},
            {true, false, "off 4"},
        };
        for (const Step& s : steps) {
            manager.useProof = s.useProof;
            manager.logProof = s.logProof;
            manager.proofLog(s.line);
            program.write(std::string("program ") + s.line);
        }
    } // both files end here

    // Exactly one proof file was made.
    EXPECT_THAT(logNames(proofFolder), ::testing::ElementsAre("proof_00000.proof"));
    const std::string proof = readAll(proofFolder + "/proof_00000.proof");
    // The file has a header line and a blank line, one timestamped line per written step, then two
    // blank lines and the footer.
    const std::regex expected("\\[START\\] Tavrel Proof Of Play File \n\n"
                              "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: \\{\"command\":\"newRecord\",\"n\":1\\}\n"
                              "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: \\{\"command\":\"newRecord\",\"n\":2\\}\n"
                              "\n\n\\[END\\] Tavrel Proof Of Play File");
    EXPECT_TRUE(std::regex_match(proof, expected)) << proof;

    const std::string program = readAll(root.path() + "/logs/tarn64_00000.log");
    // The six program lines plus four more newlines in the file itself.
    EXPECT_EQ(std::count(program.begin(), program.end(), '\n'), 6 + 2 + 2);
    // No proof line leaked into the program log.
    EXPECT_EQ(program.find(": {\"command\""), std::string::npos) << "no proof line in the program log";
}

} // namespace
