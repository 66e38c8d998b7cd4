/*
 * Builds the server's settings from a file, the environment and the command line. fromArguments
 * first merges the three into one map of strings, later sources overwriting earlier ones, and only
 * then converts and checks each value. A bad value is therefore reported the same way wherever it
 * came from, as an ArgumentError that carries the setting's name. Settings found in none of the
 * sources keep a default.
 */
#include "backend/server/server_config.h"

#include "core/base/errors.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace marvola::server {

namespace {

// An empty variable counts as unset. The generic data location is shared between applications, so
// the server's own folder name is appended.
QString defaultDataDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("MARVOLA_SERVER_DATA");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("marvola-server"));
}

// The range is checked before the narrowing cast, which would otherwise wrap: 65536 would become
// 0, the value that asks for any free port. Surrounding blanks are accepted; signs such as in -1
// and empty text are not.
quint16 parsePort(const QString &text)
{
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok);
    if (!ok || port > 65535)
        throw ArgumentError(QStringLiteral("port"), QStringLiteral("must be a number from 0 to 65535"));
    return quint16(port);
}

} // namespace

// Expects the program's name as the first argument, as QCommandLineParser does. Throws
// ArgumentError at the first setting that fails its check, so a returned configuration has passed
// them all.
ServerConfig ServerConfig::fromArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Marvola's team server: auth, tables, functions and realtime over HTTPS."));
    parser.addHelpOption();
    // An option's name is also its key in the settings file and in `values`. Renaming a flag means
    // renaming the key in the lookups below, and existing settings files stop matching.
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Read settings from FILE."), QStringLiteral("FILE"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Keys, certificates and mail live in DIR."), QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Listen on ADDRESS (default 127.0.0.1)."), QStringLiteral("ADDRESS"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Listen on PORT (0: any free one)."), QStringLiteral("PORT"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("The server's certificate (PEM)."), QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("The certificate's private key (PEM)."), QStringLiteral("FILE"));
    const QCommandLineOption site(QStringLiteral("site-url"), QStringLiteral("The web site that e-mail links lead to."), QStringLiteral("URL"));
    const QCommandLineOption scheme(QStringLiteral("app-scheme"), QStringLiteral("The application's URL scheme for links."), QStringLiteral("SCHEME"));
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("PostgreSQL connection string (libpq)."), QStringLiteral("CONNINFO"));
    // Has no value name, so it is a plain switch: its presence is all that can be asked.
    const QCommandLineOption autoconfirm(QStringLiteral("autoconfirm"), QStringLiteral("Sign-ups need no e-mail confirmation."));
    parser.addOptions({config, data, database, listen, port, cert, key, site, scheme, autoconfirm});
    const QCommandLineOption signInLimit(QStringLiteral("sign-in-rate-limit"), QStringLiteral("Sign-in and code attempts per 5 minutes per address (default 30)."), QStringLiteral("N"));
    parser.addOption(signInLimit);
    const QCommandLineOption emailLimit(QStringLiteral("email-rate-limit"), QStringLiteral("Mails per hour per address (default 10)."), QStringLiteral("N"));
    parser.addOption(emailLimit);
    const QCommandLineOption reuse(QStringLiteral("refresh-token-reuse-interval"), QStringLiteral("Seconds a rotated refresh token still answers (default 10)."), QStringLiteral("SECONDS"));
    parser.addOption(reuse);
    const QCommandLineOption timebox(QStringLiteral("session-timebox"), QStringLiteral("Seconds a session may live (default 0: no limit)."), QStringLiteral("SECONDS"));
    parser.addOption(timebox);
    const QCommandLineOption inactivity(QStringLiteral("session-inactivity-timeout"), QStringLiteral("Seconds without a refresh that end a session (default 0: no limit)."), QStringLiteral("SECONDS"));
    parser.addOption(inactivity);
    const QCommandLineOption hashing(QStringLiteral("password-hashing"), QStringLiteral("interactive (default) or minimal (tests only)."), QStringLiteral("LIMITS"));
    parser.addOption(hashing);
    const QCommandLineOption proxies(QStringLiteral("trusted-proxy"), QStringLiteral("A proxy whose X-Forwarded-For is believed (repeatable)."), QStringLiteral("ADDRESS"));
    parser.addOption(proxies);
    const QCommandLineOption maxRows(QStringLiteral("max-rows"), QStringLiteral("Rows one table read answers at most (default 1000, 0: no cap)."), QStringLiteral("N"));
    parser.addOption(maxRows);
    // Prints a message and ends the process on an unknown option, a missing value or --help, so
    // control comes back only with arguments that parsed.
    parser.process(arguments);

    // The file first, then the environment, then the flags.
    QMap<QString, QString> values;
    if (parser.isSet(config)) {
        const QString path = parser.value(config);
        // QSettings treats a missing file as an empty one, so without this check a mistyped path
        // would silently start the server on defaults.
        if (!QFile::exists(path))
            throw ArgumentError(QStringLiteral("config"), QStringLiteral("no such file: ") + path);
        QSettings file(path, QSettings::IniFormat);
        // Keys inside an INI section other than [General] come back as `section/key` and match
        // none of the names looked up below.
        for (const QString &name : file.allKeys())
            values.insert(name, file.value(name).toString());
    }
    // Being set is enough here, even to an empty string: that replaces the file's port and then
    // fails in parsePort.
    if (qEnvironmentVariableIsSet("MARVOLA_SERVER_PORT"))
        values.insert(QStringLiteral("port"), qEnvironmentVariable("MARVOLA_SERVER_PORT"));
    // Only the exact value 1 acts, and it can only switch the setting on. Any other value leaves
    // what the file said.
    if (qEnvironmentVariable("MARVOLA_SERVER_AUTOCONFIRM") == QLatin1String("1"))
        values.insert(QStringLiteral("autoconfirm"), QStringLiteral("true"));
    if (qEnvironmentVariableIsSet("MARVOLA_SERVER_DATABASE"))
        values.insert(QStringLiteral("database"), qEnvironmentVariable("MARVOLA_SERVER_DATABASE"));
    if (qEnvironmentVariableIsSet("MARVOLA_SERVER_MAX_ROWS"))
        values.insert(QStringLiteral("max-rows"), qEnvironmentVariable("MARVOLA_SERVER_MAX_ROWS"));
    // Only flags actually present are copied, so an absent one leaves the earlier value alone.
    // With port 8080 in the file, 9000 in the environment and `--port 0`, the map ends up holding
    // 0.
    for (const QCommandLineOption *option : {&data, &database, &listen, &port, &cert, &key, &site, &scheme}) {
        if (parser.isSet(*option))
            values.insert(option->names().front(), parser.value(*option));
    }
    if (parser.isSet(autoconfirm))
        values.insert(QStringLiteral("autoconfirm"), QStringLiteral("true"));
    // Of these, max-rows alone can also come from the environment; the others are read from the
    // file or a flag.
    for (const QCommandLineOption *option : {&signInLimit, &emailLimit, &reuse, &timebox, &inactivity, &hashing, &maxRows})
        if (parser.isSet(*option))
            values.insert(option->names().front(), parser.value(*option));
    // Repeated flags are joined into the comma-separated form that is split again below. They
    // replace a list from an earlier source rather than add to it.
    if (parser.isSet(proxies))
        values.insert(QStringLiteral("trusted-proxy"), parser.values(proxies).join(u','));

    ServerConfig result;
    result.dataDirectory = values.value(QStringLiteral("data"), defaultDataDirectory());
    result.database = values.value(QStringLiteral("database"));
    // setAddress takes a literal IP address and looks up no names, so `localhost` is refused.
    // Without the setting the member's initial value stays.
    if (values.contains(QStringLiteral("listen"))) {
        if (!result.listenAddress.setAddress(values.value(QStringLiteral("listen"))))
            throw ArgumentError(QStringLiteral("listen"), QStringLiteral("must be an IP address"));
    }
    if (values.contains(QStringLiteral("port")))
        result.port = parsePort(values.value(QStringLiteral("port")));
    result.tlsCertificate = values.value(QStringLiteral("tls-cert"));
    result.tlsKey = values.value(QStringLiteral("tls-key"));
    // True when exactly one of the two is empty: both together or neither is accepted.
    if (result.tlsCertificate.isEmpty() != result.tlsKey.isEmpty())
        throw ArgumentError(QStringLiteral("tls-cert"), QStringLiteral("needs --tls-key with it, and the other way round"));
    result.siteUrl = values.value(QStringLiteral("site-url"), result.siteUrl);
    // Strict mode refuses malformed text that the tolerant default would try to repair. The check
    // also covers the built-in default.
    if (!QUrl(result.siteUrl, QUrl::StrictMode).isValid())
        throw ArgumentError(QStringLiteral("site-url"), QStringLiteral("must be a URL"));
    result.appScheme = values.value(QStringLiteral("app-scheme"), result.appScheme);
    // Case does not matter, so `TRUE` works. Any other word, such as `yes`, counts as off and
    // raises no error.
    const QString autoconfirmValue = values.value(QStringLiteral("autoconfirm")).toLower();
    result.autoconfirm = autoconfirmValue == QLatin1String("true") || autoconfirmValue == QLatin1String("1");
    // Reads a whole number between `minimum` and 1000000. An absent setting returns `fallback`
    // unchecked; a present but empty, non-numeric or overflowing one throws. With a minimum of 1,
    // the text 0 is an error; with a minimum of 0 it passes.
    const auto count = [&values](const QString &name, int fallback, int minimum) {
        if (!values.contains(name))
            return fallback;
        bool ok = false;
        const int value = values.value(name).trimmed().toInt(&ok);
        if (!ok || value < minimum || value > 1000000)
            throw ArgumentError(name, QStringLiteral("must be a number from %1 to 1000000").arg(minimum));
        return value;
    };
    // The two rate limits start at 1, so 0 cannot be used to turn them off. The settings after
    // them accept 0.
    result.signInRateLimit = count(QStringLiteral("sign-in-rate-limit"), result.signInRateLimit, 1);
    result.emailRateLimit = count(QStringLiteral("email-rate-limit"), result.emailRateLimit, 1);
    result.refreshTokenReuseSeconds = count(QStringLiteral("refresh-token-reuse-interval"), result.refreshTokenReuseSeconds, 0);
    result.sessionTimeboxSeconds = count(QStringLiteral("session-timebox"), 0, 0);
    result.sessionInactivitySeconds = count(QStringLiteral("session-inactivity-timeout"), 0, 0);
    result.maxRows = count(QStringLiteral("max-rows"), result.maxRows, 0);
    // Unlike autoconfirm this is case-sensitive, and an unknown word is an error, so a typing
    // mistake cannot quietly choose a mode.
    const QString hashingValue = values.value(QStringLiteral("password-hashing"), QStringLiteral("interactive"));
    if (hashingValue != QLatin1String("interactive") && hashingValue != QLatin1String("minimal"))
        throw ArgumentError(QStringLiteral("password-hashing"), QStringLiteral("must be interactive or minimal"));
    result.minimalPasswordHashing = hashingValue == QLatin1String("minimal");
    // An absent setting is an empty string, which splits into no parts and leaves the list as it
    // was. Trimming allows a blank after each comma, and a single bad entry rejects the whole
    // configuration.
    for (const QString &text : values.value(QStringLiteral("trusted-proxy")).split(u',', Qt::SkipEmptyParts)) {
        QHostAddress proxy;
        if (!proxy.setAddress(text.trimmed()))
            throw ArgumentError(QStringLiteral("trusted-proxy"), QStringLiteral("must be an IP address"));
        result.trustedProxies.append(proxy);
    }
    return result;
}

} // namespace marvola::server
