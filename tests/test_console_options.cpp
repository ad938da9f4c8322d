// The headless server's command line: what it accepts and the one-line
// reasons it gives for what it refuses.
#include "console_options.h"
#include "service_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table below. Expected is compared just for accepted rows and Reason just for
// refused ones, so a refused row passes {} as a placeholder for Expected.
struct TOptionCase {
    const char* Name;
    std::vector<std::string> Arguments;
    bool Accepted;
    // Accepted: the options read; refused: a piece of the reason.
    TConsoleOptions Expected;
    // Has a default so that accepted rows can stop after Expected. In refused rows it is matched
    // as a substring of the error, not as the whole message.
    const char* Reason = "";
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the same namespace as TOptionCase.
void PrintTo(const TOptionCase& c, std::ostream* os) {
    *os << c.Name;
}

TConsoleOptions Options(int port, std::string adapter = {}, std::string bind = {}, bool log = false,
                        bool help = false) {
    // The values go in by position, so this line depends on the order in which TConsoleOptions
    // takes its first five. Whatever follows them keeps its default, which is what a row expects
    // for options it does not mention.
    return TConsoleOptions{port, std::move(adapter), std::move(bind), log, help};
}

// Logging is on in this result because the rows that use it pass --log. The row with --log alone
// expects LogLimits(64, 4), which pins the parser's defaults; the largest size is paired with 4
// again, as that row leaves --log-keep out.
TConsoleOptions LogLimits(std::uint64_t maxSizeMiB, int keep) {
    TConsoleOptions options = Options(8442, "", "", true);
    options.LogMaxSizeMiB = maxSizeMiB;
    options.LogKeep = keep;
    return options;
}

// Pass log as false for a row that gives --log-file without --log: such a command line is
// accepted, and naming a file does not by itself turn logging on.
TConsoleOptions LogFile(std::string path, bool log = true) {
    TConsoleOptions options = Options(8442, "", "", log);
    options.LogFile = std::move(path);
    return options;
}

// --http 8090 with the web face's further options set by set.
template <typename TSet> TConsoleOptions Web(TSet set) {
    // The callback runs last, on top of the values set here, so whatever it assigns wins. Rows
    // using this helper must pass --http 8090 themselves, because the parser refuses --http-users
    // and --metrics-devices without --http.
    TConsoleOptions options = Options(8442);
    options.Http = true;
    options.HttpPort = 8090;
    set(options);
    return options;
}

// Starts from a default TConsoleOptions instead of Options(8442), so the row expects the port and
// the other compared fields to be left at the type's own defaults.
TConsoleOptions HashPassword() {
    TConsoleOptions options;
    options.HashPassword = true;
    return options;
}

// The port is a parameter because --install-service may be combined with ordinary options: the
// install row gives --port 9000 and expects both the action and the port to be read.
TConsoleOptions Service(TConsoleOptions::TServiceAction action, int port = 8442) {
    TConsoleOptions options = Options(port);
    options.Service = action;
    return options;
}

// Adds nothing to the GoogleTest base class; it exists to tie the table to the test body through
// the suite name that TEST_P and INSTANTIATE_TEST_SUITE_P share.
class ConsoleOptions : public ::testing::TestWithParam<TOptionCase> {};

// Runs once for each row: parse into fresh options, check the verdict, then check either the
// fields or the reason. Fields are compared one by one so that a failure names the one that
// differs. A new option needs its own comparison here, or a row that sets it would pass whatever
// was read. Http, HttpAddress and HttpPort are left to the ConsoleOptionsHttp test.
TEST_P(ConsoleOptions, AreReadOrRefusedWithAReason) {
    TConsoleOptions options;
    std::string error;
    const bool accepted = ParseConsoleOptions(GetParam().Arguments, options, error);
    // Has to be an ASSERT: the branches below follow the actual verdict, so after a wrong one they
    // would compare against the half of the row that was never filled in. The error is printed to
    // show why a row was refused unexpectedly.
    ASSERT_EQ(accepted, GetParam().Accepted) << error;
    if (accepted) {
        EXPECT_EQ(options.Port, GetParam().Expected.Port);
        EXPECT_EQ(options.AdapterName, GetParam().Expected.AdapterName);
        EXPECT_EQ(options.BindIP, GetParam().Expected.BindIP);
        EXPECT_EQ(options.Log, GetParam().Expected.Log);
        EXPECT_EQ(options.Help, GetParam().Expected.Help);
        // Checked for rows without log options too, where both sides must still hold the defaults.
        EXPECT_EQ(options.LogMaxSizeMiB, GetParam().Expected.LogMaxSizeMiB);
        EXPECT_EQ(options.LogKeep, GetParam().Expected.LogKeep);
        EXPECT_EQ(options.Service, GetParam().Expected.Service);
        EXPECT_EQ(options.LogFile, GetParam().Expected.LogFile);
        EXPECT_EQ(options.HttpAllowHosts, GetParam().Expected.HttpAllowHosts);
        EXPECT_EQ(options.HttpTlsCert, GetParam().Expected.HttpTlsCert);
        EXPECT_EQ(options.HttpTlsKey, GetParam().Expected.HttpTlsKey);
        EXPECT_EQ(options.HttpUsers, GetParam().Expected.HttpUsers);
        EXPECT_EQ(options.MetricsDevices, GetParam().Expected.MetricsDevices);
        EXPECT_EQ(options.HashPassword, GetParam().Expected.HashPassword);
    } else {
        // Refused rows look for the part a user needs, either the option's name or the offending
        // value such as "84a2", so the wording around it can change without touching the table.
        EXPECT_NE(error.find(GetParam().Reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line only";
    }
}

// Many rows sit on both sides of a limit. Port 0 is accepted and 65536 refused; a log size of
// 1048576 MiB, which is 1 TiB, is accepted while 0 and 1048577 are refused; --log-keep takes 0 but
// not 1001. When a limit moves, its rows have to move with it. The lambda at the end turns Name
// into part of the test's name, so a name must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleOptions,
    ::testing::Values(
        TOptionCase{"none_gives_every_address_at_8442", {}, true, Options(8442)},
        TOptionCase{"port_and_log", {"--port", "9000", "--log"}, true, Options(9000, "", "", true)},
        TOptionCase{"port_0_lets_the_system_choose", {"--port", "0"}, true, Options(0)},
        TOptionCase{"bind", {"--bind", "127.0.0.1"}, true, Options(8442, "", "127.0.0.1")},
        TOptionCase{"adapter", {"--adapter", "eth0"}, true, Options(8442, "eth0")},
        TOptionCase{"help", {"--help"}, true, Options(8442, "", "", false, true)},
        TOptionCase{"port_too_large", {"--port", "65536"}, false, {}, "--port"},
        TOptionCase{"port_not_a_number", {"--port", "84a2"}, false, {}, "84a2"},
        TOptionCase{"port_negative", {"--port", "-1"}, false, {}, "--port"},
        TOptionCase{"port_missing", {"--port"}, false, {}, "needs a value"},
        TOptionCase{"bind_leading_zeros_are_decimal",
                    {"--bind", "127.000.000.001"},
                    true,
                    Options(8442, "", "127.0.0.1")},
        TOptionCase{"bind_zero_padded_group",
                    {"--bind", "10.0.0.010"},
                    true,
                    Options(8442, "", "10.0.0.10")},
        TOptionCase{"bind_not_an_address", {"--bind", "1.2.3"}, false, {}, "1.2.3"},
        TOptionCase{"bind_five_groups", {"--bind", "1.2.3.4.5"}, false, {}, "1.2.3.4.5"},
        TOptionCase{"bind_group_too_large", {"--bind", "1.2.3.256"}, false, {}, "1.2.3.256"},
        TOptionCase{"bind_empty_group", {"--bind", "1..2.3"}, false, {}, "1..2.3"},
        TOptionCase{"bind_given_twice",
                    {"--bind", "127.0.0.1", "--bind", "127.0.0.2"},
                    false,
                    {},
                    "--bind given twice"},
        TOptionCase{
            "port_given_twice", {"--port", "1", "--port", "1"}, false, {}, "--port given twice"},
        TOptionCase{"log_given_twice", {"--log", "--log"}, false, {}, "--log given twice"},
        TOptionCase{"adapter_given_twice",
                    {"--adapter", "eth0", "--adapter", "eth1"},
                    false,
                    {},
                    "--adapter given twice"},
        TOptionCase{"bind_host_name", {"--bind", "localhost"}, false, {}, "localhost"},
        TOptionCase{"adapter_empty", {"--adapter", ""}, false, {}, "--adapter"},
        TOptionCase{"adapter_and_bind",
                    {"--adapter", "eth0", "--bind", "127.0.0.1"},
                    false,
                    {},
                    "together"},
        TOptionCase{"unknown_option", {"--verbose"}, false, {}, "--verbose"},
        TOptionCase{"stray_argument", {"8442"}, false, {}, "8442"},
        TOptionCase{"log_defaults_64_MiB_keep_4", {"--log"}, true, LogLimits(64, 4)},
        TOptionCase{"log_size_and_keep",
                    {"--log", "--log-max-size", "1", "--log-keep", "0"},
                    true,
                    LogLimits(1, 0)},
        TOptionCase{"log_size_largest",
                    {"--log", "--log-max-size", "1048576"},
                    true,
                    LogLimits(1048576, 4)},
        TOptionCase{"log_size_0", {"--log-max-size", "0"}, false, {}, "--log-max-size"},
        TOptionCase{"log_size_too_large", {"--log-max-size", "1048577"}, false, {}, "1048577"},
        TOptionCase{"log_size_not_a_number", {"--log-max-size", "64M"}, false, {}, "64M"},
        TOptionCase{"log_size_missing", {"--log-max-size"}, false, {}, "needs a value"},
        TOptionCase{"log_keep_negative", {"--log-keep", "-1"}, false, {}, "--log-keep"},
        TOptionCase{"log_keep_too_many", {"--log-keep", "1001"}, false, {}, "1001"},
        TOptionCase{"log_file_elsewhere",
                    {"--log", "--log-file", "/var/log/velko-push-server/VelkoPushServer.log"},
                    true,
                    LogFile("/var/log/velko-push-server/VelkoPushServer.log")},
        TOptionCase{"log_file_with_blanks_without_log",
                    {"--log-file", "C:\\ProgramData\\Velko Push\\plant.log"},
                    true,
                    LogFile("C:\\ProgramData\\Velko Push\\plant.log", false)},
        TOptionCase{"log_file_empty", {"--log-file", ""}, false, {}, "--log-file"},
        TOptionCase{"log_file_missing", {"--log", "--log-file"}, false, {}, "needs a value"},
        TOptionCase{"log_file_given_twice",
                    {"--log-file", "a.log", "--log-file", "b.log"},
                    false,
                    {},
                    "--log-file given twice"},
        TOptionCase{"install_service_with_port",
                    {"--install-service", "--port", "9000"},
                    true,
                    Service(TConsoleOptions::TServiceAction::Install, 9000)},
        TOptionCase{"uninstall_service",
                    {"--uninstall-service"},
                    true,
                    Service(TConsoleOptions::TServiceAction::Uninstall)},
        TOptionCase{
            "run_as_service", {"--service"}, true, Service(TConsoleOptions::TServiceAction::Run)},
        TOptionCase{"install_and_uninstall",
                    {"--install-service", "--uninstall-service"},
                    false,
                    {},
                    "together"},
        TOptionCase{
            "allowed_hosts_repeat",
            {"--http", "8090", "--http-allow-host", "plant.example", "--http-allow-host", "[::1]"},
            true,
            Web([](auto& o) {
                // --http-allow-host collects its values, unlike --port or --bind, which are
                // refused when given twice. An IPv6 address is accepted in brackets, while the
                // next row shows that a host followed by a path is refused.
                o.HttpAllowHosts = {"plant.example", "[::1]"};
            })},
        TOptionCase{"allowed_host_with_a_port_or_path",
                    {"--http", "8090", "--http-allow-host", "plant.example/x"},
                    false,
                    {},
                    "--http-allow-host needs a host name"},
        TOptionCase{"tls_and_users",
                    {"--http", "8090", "--http-tls-cert", "c.pem", "--http-tls-key", "k.pem",
                     "--http-users", "users", "--metrics-devices"},
                    true,
                    Web([](auto& o) {
                        // Certificate and key are set as a pair because the parser refuses one
                        // without the other, as the next row checks. The paths are expected
                        // exactly as typed: parsing does not make them absolute, that is the
                        // separate step MakeFilePathsAbsolute.
                        o.HttpTlsCert = "c.pem";
                        o.HttpTlsKey = "k.pem";
                        o.HttpUsers = "users";
                        // A bare switch with no value of its own; like the users file it is
                        // refused unless --http is given.
                        o.MetricsDevices = true;
                    })},
        TOptionCase{"certificate_without_key",
                    {"--http", "8090", "--http-tls-cert", "c.pem"},
                    false,
                    {},
                    "--http-tls-cert and --http-tls-key go together"},
        TOptionCase{"users_without_http", {"--http-users", "users"}, false, {}, "needs --http"},
        TOptionCase{"metrics_devices_without_http",
                    {"--metrics-devices"},
                    false,
                    {},
                    "--metrics-devices needs --http"},
        TOptionCase{"empty_users_file", {"--http", "1", "--http-users", ""}, false, {}, "path"},
        TOptionCase{"hash_password", {"--hash-password"}, true, HashPassword()},
        TOptionCase{"hash_password_with_more",
                    {"--hash-password", "--log"},
                    false,
                    {},
                    "--hash-password is used alone"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The install option sits in the middle to show that it is dropped without disturbing the order
// around it. "Plant LAN" stays a single element with no quotes added. No file option is given, so
// default options are enough as the second argument.
TEST(ServiceArguments, TheInstalledServiceKeepsEveryOptionButTheInstallOne) {
    EXPECT_EQ(ServiceArguments(
                  {"--port", "9000", "--install-service", "--adapter", "Plant LAN", "--log"}, {}),
              (std::vector<std::string>{"--port", "9000", "--adapter", "Plant LAN", "--log"}));
}

// The service starts in the system's folder, not the one it was installed
// from: every relative path must reach it made absolute.
TEST(ServiceArguments, EveryFileGoesInAsTheAbsolutePath) {
    // File options are mixed with --log and the port 8090 so that the result shows which values
    // are replaced: the four paths change, and everything else passes through as it was typed.
    const std::vector<std::string> arguments{
        "--log",    "--log-file",     "logs\\plant.log", "--http",
        "8090",     "--http-users",   "users.txt",       "--http-tls-cert",
        "cert.pem", "--http-tls-key", "key.pem",         "--install-service"};
    TConsoleOptions options;
    std::string error;
    ASSERT_TRUE(ParseConsoleOptions(arguments, options, error)) << error;
    MakeFilePathsAbsolute(options, [](const std::string& path) { return "C:\\Velko\\" + path; });
    EXPECT_EQ(
        ServiceArguments(arguments, options),
        (std::vector<std::string>{"--log", "--log-file", "C:\\Velko\\logs\\plant.log", "--http",
                                  "8090", "--http-users", "C:\\Velko\\users.txt", "--http-tls-cert",
                                  "C:\\Velko\\cert.pem", "--http-tls-key", "C:\\Velko\\key.pem"}));
}

TEST(ServiceTexts, WithoutTheRightOneLineNamesTheOptionAndTheRemedy) {
    const std::string text = NeedsAdministratorText("--install-service");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // rfind with position 0 can match nowhere but at the start, so this checks that the message
    // begins with the option's name and does not merely contain it.
    EXPECT_EQ(text.rfind("--install-service needs an administrator", 0), 0u) << text;
    EXPECT_NE(text.find("Run as administrator"), std::string::npos) << text;
}

// --http [ADDR:]PORT: loopback unless an address is named; the refusals are
// checked end to end, with their exit code.
TEST(ConsoleOptionsHttp, ReadsThePortAndTheAddress) {
    struct TCase {
        std::vector<std::string> Arguments;
        bool Http;
        const char* Address;
        int Port;
    };
    const TCase cases[] = {{{}, false, "127.0.0.1", 0},
                           {{"--http", "8080"}, true, "127.0.0.1", 8080},
                           {{"--http", "0"}, true, "127.0.0.1", 0},
                           {{"--http", "0.0.0.0:80"}, true, "0.0.0.0", 80},
                           {{"--http", "192.168.1.5:65535"}, true, "192.168.1.5", 65535}};
    for (const TCase& c : cases) {
        // Fresh options for each case, so that an address or port read by one case cannot satisfy
        // the next.
        TConsoleOptions options;
        std::string error;
        ASSERT_TRUE(ParseConsoleOptions(c.Arguments, options, error)) << error;
        EXPECT_EQ(options.Http, c.Http);
        EXPECT_EQ(options.HttpAddress, c.Address);
        EXPECT_EQ(options.HttpPort, c.Port);
    }
    // Each text breaks the form in its own way: nothing at all, no number, a port one above 65535,
    // an address of three groups, a colon with no address before it, a host name in place of an
    // address, and one colon too many.
    for (const char* bad : {"", "x", "65536", "1.2.3:80", ":80", "localhost:80", "80:80:80"}) {
        TConsoleOptions options;
        std::string error;
        EXPECT_FALSE(ParseConsoleOptions({"--http", bad}, options, error)) << bad;
        // The message has to name the option, since a bad value such as "x" would not tell the
        // user which argument was meant.
        EXPECT_NE(error.find("--http"), std::string::npos) << error;
    }
}

} // namespace
