/*
 * Defines the commands of tovrel-cli and the parsing of their arguments. Each entry of CliCommands
 * pairs a name and usage text with its options, a check that sees only the parsed TCliArgs and
 * rejects usage errors with TErrc::Refused, and a run body that drives TAppCore and writes to the
 * context's two streams. FindCliCommand finds an entry by its exact name, and ParseCliArgs splits
 * raw arguments into positional ones and options with QCommandLineParser. Checks verify only
 * syntax, because the working folder's state is not yet loaded when they run, so range checks
 * (rows, links, folders) happen again in the run bodies. Jobs run asynchronously on the core, and
 * runJob spins a local event loop until jobFinished arrives.
 */
#include "cli/clicommand.h"

#include "app/appcore.h"
#include "app/jobkinds.h"
#include "app/session.h"
#include "base/itemrules.h"
#include "cli/clicommands.h"
#include "cli/clioutput.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>
#include <optional>

namespace {

// What is wrong with a command's arguments.
TError usage(const QString& problem) {
    // Every argument problem is TErrc::Refused, the failure kind ParseCliArgs and the checks are
    // declared to return, so callers can tell usage errors from I/O errors.
    return MakeError(TErrc::Refused, problem);
}

// Accepts what QString::toInt accepts, including a sign, so "-3" gives -3; an empty text, letters
// or a value beyond int range give nothing.
std::optional<int> parseNumber(const QString& text) {
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

// Writes the message to standard error with the program prefix and returns the failure status, so
// a run body can end with `return failure(c, ...)`.
int failure(TCliContext& c, const QString& text) {
    c.err << "tovrel-cli: " << text << '\n';
    return int(TCliExit::Failure);
}

// --- Checks shared by several commands ---

TStatus noArguments(const QString& command, const TCliArgs& a) {
    // Any positional argument makes the command's usage error; options are not looked at here.
    if (!a.positional.isEmpty())
        return usage(command + QStringLiteral(" 不带参数"));
    return {};
}

// Exactly one positional argument, matched case-sensitively against the words; the message shows
// the alternatives joined by "|", for example "kind item|shop|category|search".
TStatus oneOf(const QString& command, const TCliArgs& a, const QStringList& words) {
    if (a.positional.size() != 1 || !words.contains(a.positional[0]))
        return usage(QStringLiteral("命令的写法是：") + command + QLatin1Char(' ') +
                     words.join(QLatin1Char('|')));
    return {};
}

// Only checks that each argument parses as an integer; whether the row exists is checked by
// itemRows once the table is loaded. With single set (delete) there must be exactly one number.
TStatus itemNumbers(const QString& command, const TCliArgs& a, bool single) {
    if (a.positional.isEmpty() || (single && a.positional.size() != 1))
        return usage(single ? command + QStringLiteral(" 需要一个行号")
                            : command + QStringLiteral(" 需要一个或多个行号"));
    for (const QString& text : a.positional)
        if (!parseNumber(text))
            return usage(QStringLiteral("不是行号：") + text);
    return {};
}

// A blank or whitespace-only folder is a usage error; whether it exists is checked later by
// existingFolder.
TStatus oneFolder(const QString& command, const TCliArgs& a) {
    if (a.positional.size() != 1 || a.positional[0].trimmed().isEmpty())
        return usage(command + QStringLiteral(" 需要一个文件夹"));
    return {};
}

// Every number must be an item of the table; checked before any change is made.
std::optional<QList<int>> itemRows(TCliContext& c, const TCliArgs& a) {
    // RowCount includes the header row 0, so a table with RowCount 4 holds 3 items and only 1 to 3
    // are accepted; 0, 4 and negative numbers are refused with the item count 3.
    const int rowCount = c.core.Items().RowCount();
    QList<int> rows;
    for (const QString& text : a.positional) {
        // The check has already made sure every positional argument parses, so the optional is
        // dereferenced directly.
        const int row = *parseNumber(text);
        // The first bad number stops the whole list, so no row is changed unless every number is
        // valid.
        if (row < 1 || row >= rowCount) {
            c.err << "tovrel-cli: 第 " << row << " 行不存在：表格中有 " << rowCount - 1 << " 个宝贝\n";
            return std::nullopt;
        }
        rows.append(row);
    }
    return rows;
}

// The folder argument as an absolute path, or the empty text after telling the user it does not exist.
QString existingFolder(TCliContext& c, const QString& folder) {
    // A relative folder is resolved against the current working directory by absolutePath.
    if (!QDir(folder).exists()) {
        c.err << "tovrel-cli: 文件夹不存在：" << folder << '\n';
        return {};
    }
    return QDir(folder).absolutePath();
}

// Starts a job with `start` and runs the event loop until it has ended; its result, or nothing
// when no job started.
std::optional<TJobResult> runJob(TAppCore& core, const std::function<bool()>& start) {
    // The connection is made before start() runs, so a job that finishes synchronously inside
    // start still sets result; the loop as context object drops the connection when the function
    // returns.
    std::optional<TJobResult> result;
    QEventLoop loop;
    QObject::connect(&core, &TAppCore::jobFinished, &loop, [&](TJobKind, const TJobResult& r) {
        result = r;
        loop.quit();
    });
    // A job that did not start yields nothing, even if a finished signal was seen meanwhile.
    if (!start())
        return std::nullopt;
    // When the job already ended inside start, quit() was called before exec(), and exec() would
    // then wait with nothing left to end it; so the loop runs only while no result is in.
    if (!result)
        loop.exec();
    return result;
}

// The exit status of a job's outcome; a summary that is no success goes to standard error, unless
// the job's outcome line (printed when it ended) said it already.
int jobStatus(TCliContext& c, const TJobResult& r, TJobKind kind) {
    // Prints the summary only for an outcome other than Done, only when it is not empty, and only
    // when JobOutcomeText does not already contain it, so the same text is not shown twice. Only
    // Done gives the Ok status.
    if (r.Outcome != TJobOutcome::Done && !r.Summary.isEmpty() &&
        !JobOutcomeText(kind, r).contains(r.Summary))
        c.err << r.Summary << '\n';
    return int(r.Outcome == TJobOutcome::Done ? TCliExit::Ok : TCliExit::Failure);
}

// The position of a word in these lists is the number passed to ChangeDataSource and
// ChangeLinkKind (taobao 0, 1688 1, paipai 2; item 0 to search 3), so reordering them changes
// which choice a word selects.
const QStringList SourceWords = {QStringLiteral("taobao"), QStringLiteral("1688"), QStringLiteral("paipai")};
const QStringList KindWords = {QStringLiteral("item"), QStringLiteral("shop"), QStringLiteral("category"),
                               QStringLiteral("search")};

// A flag has no value name; ParseCliArgs relies on the empty value name to store a flag with the
// empty value.
QCommandLineOption flag(const QString& name) {
    return QCommandLineOption(name);
}

// The description is left empty; the usage texts of CliCommands describe the options instead.
QCommandLineOption valued(const QString& name, const QString& valueName) {
    return QCommandLineOption(name, QString(), valueName);
}

// --- The table ---

int runTable(TCliContext& c, const TCliArgs& a) {
    // With --json every row, including the header row, is printed as JSON; otherwise one
    // tab-separated line per item.
    PrintItemTable(c.core.Items(), a.Has(QStringLiteral("json")), c.out);
    return int(TCliExit::Ok);
}

TStatus checkSelect(const TCliArgs& a) {
    // Only the single word "all" is accepted; any other form or extra argument is a usage error.
    if (a.positional != QStringList{QStringLiteral("all")})
        return usage(QStringLiteral("命令的写法是：select all"));
    return {};
}

int runSelect(TCliContext& c, const TCliArgs&) {
    c.core.SelectAllItems();
    return int(TCliExit::Ok);
}

int runInvert(TCliContext& c, const TCliArgs&) {
    c.core.InvertItemSelection();
    return int(TCliExit::Ok);
}

// All numbers are validated first, so either every listed row is toggled or none; a number given
// twice is toggled twice and ends as it was.
int runToggle(TCliContext& c, const TCliArgs& a) {
    const std::optional<QList<int>> rows = itemRows(c, a);
    if (!rows)
        return int(TCliExit::Failure);
    for (int row : *rows)
        c.core.ToggleItem(row);
    return int(TCliExit::Ok);
}

int runDelete(TCliContext& c, const TCliArgs& a) {
    const std::optional<QList<int>> rows = itemRows(c, a);
    if (!rows)
        return int(TCliExit::Failure);
    // The check allowed exactly one number, so the first row is the only one.
    c.core.DeleteItem(rows->first());
    return int(TCliExit::Ok);
}

// edit ROW [--title T] [--category T | --category-id N] [--price T] [--delivery T] [--detail-file FILE]
TStatus checkEdit(const TCliArgs& a) {
    // Only syntax is checked here; whether the row exists is decided by EditItem after the table
    // is loaded.
    if (a.positional.size() != 1 || !parseNumber(a.positional[0]))
        return usage(QStringLiteral("edit 需要一个宝贝序号"));
    if (a.Has(QStringLiteral("detail-file")) && a.Value(QStringLiteral("detail-file")).trimmed().isEmpty())
        return usage(QStringLiteral("--detail-file 需要一个文件"));
    if (a.Has(QStringLiteral("price")))
        if (const QString why = WhyNotAPrice(a.Value(QStringLiteral("price"))); !why.isEmpty())
            return usage(QStringLiteral("--price：") + why);
    // --category and --category-id both end up in the category cell, so only one of them may be
    // given.
    if (a.Has(QStringLiteral("category-id"))) {
        if (a.Has(QStringLiteral("category")))
            return usage(QStringLiteral("--category 和 --category-id 只能给出一个"));
        if (const QString why = WhyNotACategoryId(a.Value(QStringLiteral("category-id"))); !why.isEmpty())
            return usage(QStringLiteral("--category-id：") + why);
    }
    return {};
}

int runEdit(TCliContext& c, const TCliArgs& a) {
    TItemEdit edit;
    // Member pointers map each option name to its optional field in TItemEdit; an option that is
    // absent leaves its field empty.
    const std::pair<const char*, std::optional<QString> TItemEdit::*> parts[] = {
        {"title", &TItemEdit::Title},
        {"category", &TItemEdit::Category},
        {"price", &TItemEdit::Price},
        {"delivery", &TItemEdit::Delivery}};
    for (const auto& [name, part] : parts)
        if (a.Has(QLatin1String(name)))
            edit.*part = a.Value(QLatin1String(name));
    // A Taobao category id goes into the category cell, where the export takes it from.
    if (a.Has(QStringLiteral("category-id")))
        edit.Category = a.Value(QStringLiteral("category-id")).trimmed();
    // The description file is read before EditItem runs, so a file that cannot be read leaves the
    // item unchanged.
    if (a.Has(QStringLiteral("detail-file"))) {
        const QString file = a.Value(QStringLiteral("detail-file"));
        const TResult<QString> detail = TAppCore::ReadDescriptionFile(file);
        if (!detail)
            return failure(c,
                           QStringLiteral("无法读取 ") + file + QStringLiteral("：") + detail.error().Detail);
        edit.LocalDetail = *detail;
    }
    // A failure from EditItem, such as a row past the end, is reported together with the item
    // count (RowCount minus the header row).
    if (const TStatus edited = c.core.EditItem(*parseNumber(a.positional[0]), edit); !edited)
        return failure(c, edited.error().Detail +
                              QStringLiteral("：表格中有 %1 个宝贝").arg(c.core.Items().RowCount() - 1));
    return int(TCliExit::Ok);
}

// edit-all [--replace OLD [--with NEW | NEW]] [--prefix T] [--suffix T] [--remove "W1 W2"]
//          [--price-factor F] [--price-add A] [--round 0.9|0.99|1] [--category-id N]
//          [--rows 1-5,8 | --all] [--preview]
TResult<TBatchEdit> batchEditOf(const TCliArgs& a) {
    // Builds the batch edit from the arguments; checkEditAll and runEditAll both call it, so the
    // run parses again what the check already accepted.
    TBatchEdit edit;
    if (a.Has(QStringLiteral("replace"))) {
        edit.Replace = a.Value(QStringLiteral("replace"));
        if (edit.Replace.isEmpty())
            return usage(QStringLiteral("--replace 需要要替换的文字"));
        // The replacement may come from --with or from the only positional argument, not both:
        // `--replace 旧 新` and `--replace 旧 --with 新` both give "新". `--replace 旧` alone gives the
        // empty text from value(0), so OLD is removed.
        if (a.Has(QStringLiteral("with")) && !a.positional.isEmpty())
            return usage(QStringLiteral("替换成的文字只能给出一次"));
        edit.ReplaceWith =
            a.Has(QStringLiteral("with")) ? a.Value(QStringLiteral("with")) : a.positional.value(0);
    } else if (!a.positional.isEmpty() || a.Has(QStringLiteral("with"))) {
        return usage(QStringLiteral("edit-all 只在 --replace 之后接受替换成的文字"));
    }
    // With --replace, only the first positional argument is the replacement; the rest are listed
    // in the message as extra.
    if (a.positional.size() > 1)
        return usage(QStringLiteral("多余的参数：") + a.positional.mid(1).join(QLatin1Char(' ')));
    edit.Prefix = a.Value(QStringLiteral("prefix"));
    edit.Suffix = a.Value(QStringLiteral("suffix"));
    static const QRegularExpression blanks(QStringLiteral("[\\s\\x{3000}]+"));
    edit.RemoveWords = a.Value(QStringLiteral("remove")).split(blanks, Qt::SkipEmptyParts);
    const auto number = [&a](const char* name, double least) -> TResult<std::optional<double>> {
        if (!a.Has(QLatin1String(name)))
            return std::optional<double>();
        bool ok = false;
        const double v = a.Value(QLatin1String(name)).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < least)
            return usage(QStringLiteral("--%1 需要一个数字").arg(QLatin1String(name)) +
                         (least > 0 ? QStringLiteral("（大于 0）") : QString()));
        return std::optional<double>(v);
    };
    // The least bound 1e-9 makes the factor effectively required to be greater than zero; the
    // amount may be as low as -1e9.
    const TResult<std::optional<double>> factor = number("price-factor", 1e-9);
    if (!factor)
        return factor.error();
    const TResult<std::optional<double>> add = number("price-add", -1e9);
    if (!add)
        return add.error();
    edit.PriceFactor = *factor;
    edit.PriceAdd = *add;
    if (a.Has(QStringLiteral("round"))) {
        const QString r = a.Value(QStringLiteral("round")).trimmed();
        // Each rounding is accepted with or without the leading zero: "0.9" and ".9" both give
        // Jiao9.
        if (r == u"0.9" || r == u".9")
            edit.Rounding = TBatchEdit::TRounding::Jiao9;
        else if (r == u"0.99" || r == u".99")
            edit.Rounding = TBatchEdit::TRounding::Fen99;
        else if (r == u"1")
            edit.Rounding = TBatchEdit::TRounding::Yuan;
        else
            return usage(QStringLiteral("--round 只能是 0.9、0.99 或 1"));
    }
    if (a.Has(QStringLiteral("category-id"))) {
        if (const QString why = WhyNotACategoryId(a.Value(QStringLiteral("category-id"))); !why.isEmpty())
            return usage(QStringLiteral("--category-id：") + why);
        edit.CategoryId = a.Value(QStringLiteral("category-id")).trimmed();
    }
    if (a.Has(QStringLiteral("rows")) && a.Has(QStringLiteral("all")))
        return usage(QStringLiteral("--rows 和 --all 只能给出一个"));
    // An edit that changes nothing is refused, so edit-all always has at least one change to make.
    if (edit.IsEmpty())
        return usage(QStringLiteral("edit-all 需要至少一种修改（--replace、--prefix、--price-factor ……）"));
    return edit;
}

TStatus checkEditAll(const TCliArgs& a) {
    const TResult<TBatchEdit> edit = batchEditOf(a);
    return edit ? TStatus() : TStatus(edit.error());
}

// The rows come from --all (1 to the item count), from --rows parsed against the item count, or
// else from the ticked rows; with none ticked the command fails with the core's message.
int runEditAll(TCliContext& c, const TCliArgs& a) {
    const TResult<TBatchEdit> edit = batchEditOf(a);
    if (!edit)
        return failure(c, edit.error().Detail);
    const int items = c.core.Items().RowCount() - 1;
    QList<int> rows;
    if (a.Has(QStringLiteral("all"))) {
        for (int r = 1; r <= items; ++r)
            rows.append(r);
    } else if (a.Has(QStringLiteral("rows"))) {
        const std::optional<QList<int>> given = ParseRowRanges(a.Value(QStringLiteral("rows")), items);
        if (!given)
            return failure(c,
                           QStringLiteral("--rows 应写成 1-5,8 这样的序号（表格中有 %1 个宝贝）").arg(items));
        rows = *given;
    } else {
        rows = c.core.TickedRows();
        if (rows.isEmpty())
            return failure(c, TAppCore::NothingSelectedMessage());
    }
    // The changes are previewed even when they will be applied, so standard output lists each
    // change as row, column caption, old value, arrow and new value, separated by tabs.
    const QList<TBatchChange> changes = c.core.PreviewBatchEdit(*edit, rows);
    const QStringList captions = FixedCaptions();
    for (const TBatchChange& change : changes)
        c.out << change.RowNumber << '\t' << captions.value(change.Col) << '\t' << change.From << "\t→\t"
              << change.To << '\n';
    // The summary goes to standard error, so standard output holds only the change lines and can
    // be piped.
    if (a.Has(QStringLiteral("preview"))) {
        c.err << "预览：" << rows.size() << " 个宝贝中有 " << changes.size() << " 处会修改（没有保存）\n";
        return int(TCliExit::Ok);
    }
    // The count printed is what ApplyBatchEdit reports as written, which may differ from the
    // number of lines previewed.
    const int written = c.core.ApplyBatchEdit(*edit, rows);
    c.err << rows.size() << " 个宝贝中修改了 " << written << " 处\n";
    return int(TCliExit::Ok);
}

int runBatchWatermark(TCliContext& c, const TCliArgs&) {
    // Applies the current watermark text; the count is what BatchWatermark returns.
    c.err << c.core.BatchWatermark() << " 个宝贝的水印文字已修改\n";
    return int(TCliExit::Ok);
}

TStatus checkRetitle(const TCliArgs& a) {
    // A blank or whitespace-only file name is refused before anything is loaded; whether the file
    // can be read is up to RetitleFromFile.
    if (a.positional.size() != 1 || a.positional[0].trimmed().isEmpty())
        return usage(QStringLiteral("retitle 需要一个文件"));
    return {};
}

int runRetitle(TCliContext& c, const TCliArgs& a) {
    const TResult<int> replaced = c.core.RetitleFromFile(a.positional[0]);
    // On failure the message says that no title was changed, followed by the reason
    // RetitleFromFile gives.
    if (!replaced)
        return failure(c, QStringLiteral("没有修改任何宝贝名称：") + replaced.error().Detail);
    c.err << "已替换 " << *replaced << " 个宝贝名称\n";
    return int(TCliExit::Ok);
}

// --- The link list and the choices ---

int runSource(TCliContext& c, const TCliArgs& a) {
    // The check guarantees the word is in the list, so indexOf never returns -1 here.
    c.core.ChangeDataSource(int(SourceWords.indexOf(a.positional[0])));
    return int(TCliExit::Ok);
}

int runKind(TCliContext& c, const TCliArgs& a) {
    c.core.ChangeLinkKind(int(KindWords.indexOf(a.positional[0])));
    return int(TCliExit::Ok);
}

TStatus checkAdd(const TCliArgs& a) {
    const QStringList& links = a.positional;
    // "-" alone means the links are read from standard input; mixing it with other links is
    // refused below.
    if (links.isEmpty())
        return usage(QStringLiteral("add 需要宝贝连接或店铺地址，或用 - 从标准输入读取连接"));
    for (const QString& link : links)
        if (link.trimmed().isEmpty())
            return usage(QStringLiteral("add 不接受空的连接"));
    if (links.size() > 1 && links.contains(QStringLiteral("-")))
        return usage(QStringLiteral("add - 从标准输入读取全部连接，不再接受别的连接"));
    if (a.Has(QStringLiteral("pages"))) {
        const std::optional<int> pages = parseNumber(a.Value(QStringLiteral("pages")));
        // The page count must lie between 1 and MaxSearchPages; a missing or non-numeric value is
        // refused with the same message.
        if (!pages || *pages < 1 || *pages > MaxSearchPages)
            return usage(QStringLiteral("--pages 需要 1 到 %1 之间的页数").arg(MaxSearchPages));
    }
    return {};
}

// The links piped to standard input: one per line (any white space separates them).
TResult<QStringList> readLinksFromStandardInput() {
    // Opens the process's standard input as a QFile.
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return MakeError(TErrc::Io, QStringLiteral("无法读取标准输入：") + in.errorString());
    // As much as a link list file may hold, read to the end of what the pipe brings.
    constexpr qint64 MaxLinkBytes = 256 << 20;
    QByteArray bytes;
    while (bytes.size() <= MaxLinkBytes) {
        const QByteArray piece = in.read(std::min<qint64>(MaxLinkBytes + 1 - bytes.size(), 1 << 16));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (in.error() != QFileDevice::NoError)
        return MakeError(TErrc::Io, QStringLiteral("无法读取标准输入：") + in.errorString());
    if (bytes.size() > MaxLinkBytes)
        return MakeError(TErrc::Refused, QStringLiteral("标准输入中的连接超过 256 MB"));
    // The bytes are taken as UTF-8 and split into links by SplitLinks; input with no link in it is
    // refused.
    const QStringList links = TAppCore::SplitLinks(QString::fromUtf8(bytes));
    if (links.isEmpty())
        return MakeError(TErrc::Refused, QStringLiteral("标准输入中没有连接"));
    return links;
}

int runAdd(TCliContext& c, const TCliArgs& a) {
    QStringList links = a.positional;
    if (links == QStringList{QStringLiteral("-")}) {
        const TResult<QStringList> read = readLinksFromStandardInput();
        if (!read)
            return failure(c, read.error().Detail);
        links = *read;
    }
    // The page count of a search-page crawl, kept like the window's number box.
    if (a.Has(QStringLiteral("pages"))) {
        // The page count is stored in the choices before anything is added, so it applies to this
        // crawl and to later runs.
        const int pages = *parseNumber(a.Value(QStringLiteral("pages")));
        c.core.UpdateChoices([pages](TChoices& ch) { ch.SearchPages = pages; });
    }
    using TAdd = TAppCore::TAddResult;
    // Words given one by one make one keyword, as typed into the box: `add 连衣裙 女`.
    if (links.size() > 1 && c.core.Choices().LinkKind == KindSearch)
        links = QStringList{links.join(QLatin1Char(' '))};
    // Several links are accepted only for item links; shop and category kinds take one address at
    // a time.
    if (links.size() > 1) {
        if (c.core.Choices().LinkKind != KindItem)
            return failure(c, QStringLiteral("店铺连接一次只能添加一个店铺地址"));
        TAppCore::TAddCounts counts;
        TAdd added = TAdd::Nothing;
        // Short links among them are resolved on a job, waited for here.
        const std::optional<TJobResult> resolved = runJob(c.core, [&] {
            added = c.core.AddLinks(links, &counts);
            return added == TAdd::CrawlStarted;
        });
        // No job gives Ok here; NoLink then overrides it with failure, and any refused link makes
        // the exit a failure even when the job was Done.
        const int status = resolved ? jobStatus(c, *resolved, TJobKind::Crawl) : int(TCliExit::Ok);
        if (added == TAdd::NoLink)
            return failure(c, TAppCore::NoLinkMessage());
        return counts.refused > 0 ? int(TCliExit::Failure) : status;
    }
    // The text goes through the address box, as the window's ︾添加 takes it; a text that adds
    // nothing leaves the box (and so the settings file) as it was.
    const QString box = c.core.Choices().LinkText;
    // The box is saved first so that a text that adds nothing can be put back, leaving the
    // settings file as it was.
    c.core.UpdateChoices([&links](TChoices& ch) { ch.LinkText = links[0]; });
    TAdd added = TAdd::Nothing;
    const std::optional<TJobResult> crawl = runJob(c.core, [&] {
        added = c.core.AddLink();
        return added == TAdd::CrawlStarted;
    });
    // Only Added and CrawlStarted keep the new text in the box.
    if (added != TAdd::Added && added != TAdd::CrawlStarted)
        c.core.UpdateChoices([&box](TChoices& ch) { ch.LinkText = box; });
    // A crawl that ran decides the exit status; otherwise Nothing gets its own message, Added is
    // Ok and any other result is a failure.
    if (crawl)
        return jobStatus(c, *crawl, TJobKind::Crawl);
    if (added == TAdd::Nothing)
        return failure(c, QStringLiteral("无法添加：这个数据来源不能按店铺查找宝贝"));
    return int(added == TAdd::Added ? TCliExit::Ok : TCliExit::Failure);
}

TStatus checkRemove(const TCliArgs& a) {
    // Only checks that N is an integer; whether the link exists is up to RemoveLink.
    if (a.positional.size() != 1 || !parseNumber(a.positional[0]))
        return usage(QStringLiteral("remove 需要一个连接序号"));
    return {};
}

int runRemove(TCliContext& c, const TCliArgs& a) {
    // The user counts links from 1 while RemoveLink takes a zero-based index: "remove 1" removes
    // index 0. When RemoveLink reports false, the message gives the list's current count.
    const int n = *parseNumber(a.positional[0]);
    if (!c.core.RemoveLink(n - 1))
        return failure(
            c,
            QStringLiteral("第 %1 个连接不存在：列表中有 %2 个连接").arg(n).arg(c.core.LinkItems().Count()));
    return int(TCliExit::Ok);
}

int runClear(TCliContext& c, const TCliArgs&) {
    c.core.ClearLinks();
    return int(TCliExit::Ok);
}

int runList(TCliContext& c, const TCliArgs&) {
    // Links are numbered from 1, matching what remove expects; FlatText is applied before printing
    // each one.
    const QStringList links = c.core.LinkItems().Items();
    for (int i = 0; i < links.size(); ++i)
        c.out << i + 1 << '\t' << FlatText(links[i]) << '\n';
    return int(TCliExit::Ok);
}

TStatus checkWatermarkText(const TCliArgs& a) {
    // Exactly one argument, which may be the empty text.
    if (a.positional.size() != 1)
        return usage(QStringLiteral("watermark-text 需要一段文字"));
    return {};
}

int runWatermarkText(TCliContext& c, const TCliArgs& a) {
    c.core.UpdateChoices([&a](TChoices& ch) { ch.WatermarkText = a.positional[0]; });
    return int(TCliExit::Ok);
}

// --- The jobs ---

int runSearch(TCliContext& c, const TCliArgs& a) {
    // The title-price choice is written on every run, so leaving out the flag turns it off.
    const bool titlePrice = a.Has(QStringLiteral("title-price"));
    c.core.UpdateChoices([titlePrice](TChoices& ch) { ch.TitleWithPrice = titlePrice; });
    // The row counts before and after the job give the number of new items; the header row is
    // subtracted from the total only.
    const int before = c.core.Items().RowCount();
    const std::optional<TJobResult> search = runJob(c.core, [&] { return c.core.StartSearch(); });
    const int after = c.core.Items().RowCount();
    c.err << "表格中共有 " << after - 1 << " 个宝贝，新增 " << after - before << " 个\n";
    // A search that did not start is a failure; otherwise the job's outcome decides the status.
    return search ? jobStatus(c, *search, TJobKind::Search) : int(TCliExit::Failure);
}

// A price option's value: a number within its range.
TResult<double> priceOption(const TCliArgs& a, bool factor) {
    bool ok = false;
    const double value = a.Value(factor ? QStringLiteral("price-factor") : QStringLiteral("price-add"))
                             .trimmed()
                             .toDouble(&ok);
    if (!ok || !(factor ? IsPriceFactor(value) : IsPriceAmount(value)))
        return usage(
            factor ? QStringLiteral("--price-factor 需要大于 0、不超过 %1 的数").arg(int(MaxPriceFactor))
                   : QStringLiteral("--price-add 需要 -%1 到 %1 之间的数").arg(qint64(MaxPriceAmount)));
    return value;
}

TStatus checkExport(const TCliArgs& a) {
    // Both price options are checked before the folder, so a bad price is reported even when the
    // folder is missing too.
    for (bool factor : {true, false})
        if (a.Has(factor ? QStringLiteral("price-factor") : QStringLiteral("price-add")))
            if (const TResult<double> value = priceOption(a, factor); !value)
                return value.error();
    return oneFolder(QStringLiteral("export"), a);
}

int runExport(TCliContext& c, const TCliArgs& a) {
    const QString folder = existingFolder(c, a.positional[0]);
    if (folder.isEmpty())
        return int(TCliExit::Failure);
    // The two switches are always written (absent means off), while the price factor and amount
    // are changed only when given and otherwise keep their saved values.
    c.core.UpdateChoices([&a](TChoices& ch) {
        ch.NoMainPictures = a.Has(QStringLiteral("no-main-pictures"));
        ch.NoProperties = a.Has(QStringLiteral("no-props"));
        if (a.Has(QStringLiteral("price-factor")))
            ch.PriceFactor = *priceOption(a, true);
        if (a.Has(QStringLiteral("price-add")))
            ch.PriceAmount = *priceOption(a, false);
    });
    // The start status is kept outside the lambda, so a refusal from StartExportTo is reported
    // with its own detail rather than as a job outcome.
    TStatus started;
    const std::optional<TJobResult> exported = runJob(c.core, [&] {
        started = c.core.StartExportTo(folder);
        return bool(started);
    });
    if (!started) {
        c.err << started.error().Detail << '\n';
        return int(TCliExit::Failure);
    }
    // A job that did not finish Done, or finished with no output file, is left to jobStatus; Done
    // with nothing produced therefore exits Ok without printing a path.
    if (!exported || exported->Outcome != TJobOutcome::Done || exported->Produced.isEmpty())
        return exported ? jobStatus(c, *exported, TJobKind::Export) : int(TCliExit::Failure);
    // The first produced file is the CSV path, printed with the platform's separators.
    c.out << QDir::toNativeSeparators(exported->Produced.first()) << '\n';
    return int(TCliExit::Ok);
}

int runPictures(TCliContext& c, const TCliArgs& a) {
    const QString folder = existingFolder(c, a.positional[0]);
    if (folder.isEmpty())
        return int(TCliExit::Failure);
    const bool titlePrice = a.Has(QStringLiteral("title-price"));
    c.core.UpdateChoices([titlePrice](TChoices& ch) { ch.TitleWithPrice = titlePrice; });
    // Fails when no download job started.
    const std::optional<TJobResult> pictures =
        runJob(c.core, [&] { return c.core.StartPictureDownload(folder); });
    if (!pictures)
        return int(TCliExit::Failure);
    // Each item folder the job produced is printed even when the job did not end Done; the exit
    // status still follows the outcome.
    for (const QString& itemFolder : pictures->Produced)
        c.out << itemFolder << '\n';
    return jobStatus(c, *pictures, TJobKind::Pictures);
}

int runClearCache(TCliContext& c, const TCliArgs&) {
    // Only the failure detail is printed; success prints nothing.
    if (const TStatus cleared = c.core.ClearTemporaryData(); !cleared) {
        c.err << cleared.error().Detail << '\n';
        return int(TCliExit::Failure);
    }
    return int(TCliExit::Ok);
}

// --- Updates and connections ---

// Asks the publisher for its latest version; false (the reason said) when it could not be asked.
bool checkPublisher(TCliContext& c) {
    // When the check did not fail, the result is whether a job ran; a Failed check prints its
    // problem and gives false even if the job ended.
    const std::optional<TJobResult> checked = runJob(c.core, [&] { return c.core.Update().StartCheck(); });
    if (c.core.Update().Check() != TUpdateFlow::TCheck::Failed)
        return checked.has_value();
    c.err << "检测更新失败：" << c.core.Update().CheckProblem() << '\n';
    return false;
}

int runCheckUpdate(TCliContext& c, const TCliArgs&) {
    c.out << "当前版本：" << TAppCore::FileVersionText() << '\n';
    // An update replaces the window program: once it is in place, that program's version counts.
    if (c.core.Update().InstalledVersion() != TAppCore::FileVersionText())
        c.out << "窗口程序版本：" << c.core.Update().InstalledVersion() << '\n';
    if (!checkPublisher(c))
        return int(TCliExit::Failure);
    c.out << "最新版本：" << c.core.Update().LatestVersion() << '\n'
          << (c.core.Update().Offered() ? "有可用的更新" : "没有更新：已经是最新版本") << '\n';
    // The package manager's message is added only when an update is offered and updates go through
    // a package manager.
    if (c.core.Update().Offered() && TUpdateFlow::ByPackageManager())
        c.out << c.core.Update().PackageManagerMessage() << '\n';
    return int(TCliExit::Ok);
}

int runUpdate(TCliContext& c, const TCliArgs&) {
    if (!checkPublisher(c))
        return int(TCliExit::Failure);
    // Up to date exits Ok, an update through the package manager is a failure with its message,
    // and the remaining offers all go on to download.
    switch (c.core.Update().Offer()) {
    case TUpdateFlow::TOffer::UpToDate:
        c.err << "没有更新：" << c.core.Update().InstalledVersion() << " 已经是最新版本\n";
        return int(TCliExit::Ok);
    case TUpdateFlow::TOffer::ByPackageManager:
        return failure(c, c.core.Update().PackageManagerMessage());
    case TUpdateFlow::TOffer::Downloading:
    case TUpdateFlow::TOffer::WaitsForExit:
    case TUpdateFlow::TOffer::Ask:
        break;
    }
    const std::optional<TJobResult> downloaded =
        runJob(c.core, [&] { return c.core.Update().StartDownload(); });
    // A download that did not start or did not end Done stops here with the job's status.
    if (!downloaded || downloaded->Outcome != TJobOutcome::Done)
        return downloaded ? jobStatus(c, *downloaded, TJobKind::Update) : int(TCliExit::Failure);
    // The install step runs only after a download that ended Done; its failure says the update was
    // downloaded and checked but not installed.
    if (const TStatus started = c.core.Update().Install(false); !started)
        return failure(c, QStringLiteral("更新已下载并检查，但无法安装：") + started.error().Detail);
    // The staged programs: the window's, and this one's when the publisher signed it too.
    for (const QString& staged : downloaded->Produced)
        c.out << QDir::toNativeSeparators(staged) << '\n';
    // The message names the programs ReplacedPrograms finds among the staged files and the version
    // that will replace them.
    const QStringList replaced = TUpdateFlow::ReplacedPrograms(downloaded->Produced);
    c.err << "没有进程运行 " << replaced.join(QStringLiteral("、")) << " 时，版本 "
          << c.core.Update().LatestVersion() << " 将替换它\n";
    return int(TCliExit::Ok);
}

// fetch PROFILE URL [-o FILE] [--data FORM]
TStatus checkFetch(const TCliArgs& a) {
    // Exactly a profile and a URL; the profile name must be one IsProfile accepts.
    if (a.positional.size() != 2)
        return usage(QStringLiteral("fetch 需要请求方式和网址"));
    if (!TAppCore::IsProfile(a.positional[0]))
        return usage(QStringLiteral("未知的请求方式：") + a.positional[0]);
    return {};
}

int runFetch(TCliContext& c, const TCliArgs& a) {
    // The form data is sent as UTF-8 bytes, and the empty text is passed for -o when it is not
    // given.
    const QString url = a.positional[1];
    const TResult<TAppCore::TFetched> fetched = TAppCore::Fetch(
        a.positional[0], url, a.Value(QStringLiteral("data")).toUtf8(), a.Value(QStringLiteral("o")));
    if (!fetched)
        return failure(c, url + QStringLiteral(" 没有回应：") + fetched.error().Detail);
    // A binary response prints only its byte count, and a failed write to the -o file is a failure
    // even though the fetch succeeded.
    if (fetched->Binary) {
        c.out << fetched->Bytes.size() << " 字节\n";
        if (!fetched->Written)
            return failure(c, QStringLiteral("无法写入 ") + a.Value(QStringLiteral("o")) +
                                  QStringLiteral("：") + fetched->Written.error().Detail);
        return int(TCliExit::Ok);
    }
    // Text responses are printed with a trailing newline added only when missing.
    c.out << fetched->Text;
    if (!fetched->Text.endsWith(u'\n'))
        c.out << '\n';
    return int(TCliExit::Ok);
}

// Builds the check of a command that takes no positional arguments, capturing its name for the
// message.
auto without(const QString& command) {
    return [command](const TCliArgs& a) { return noArguments(command, a); };
}

} // namespace

// The list is built once, on the first call, as a function-local static. Entries fill TCliCommand
// in field order: name, usage, options, check, run, then state (Everything when left out) and
// leadingArguments. Only source, kind, add, remove, clear, list and watermark-text work on
// settings and links alone; check-update, update and fetch load nothing; edit's leading argument
// lets "edit -3" take -3 as ROW.
const QList<TCliCommand>& CliCommands() {
    static const QList<TCliCommand> list = {
        {QStringLiteral("table"),
         QStringLiteral(
             "table [--json]     打印宝贝表格：每个宝贝一行，依次是序号、选择标记（[x] 选中，[ ] 未选）、\n"
             "                     商品名称、价格和配送方式，以制表符分隔；--json 以 JSON 打印每一行，\n"
             "                     包括标题行"),
         {flag(QStringLiteral("json"))},
         without(QStringLiteral("table")),
         runTable},
        {QStringLiteral("select"),
         QStringLiteral("select all         选中全部宝贝"),
         {},
         checkSelect,
         runSelect},
        {QStringLiteral("invert"),
         QStringLiteral("invert             反选"),
         {},
         without(QStringLiteral("invert")),
         runInvert},
        {QStringLiteral("toggle"),
         QStringLiteral("toggle ROW...      切换所列宝贝的选中状态（序号同 `table`）"),
         {},
         [](const TCliArgs& a) { return itemNumbers(QStringLiteral("toggle"), a, false); },
         runToggle},
        {QStringLiteral("delete"),
         QStringLiteral("delete ROW         删除一个宝贝，后面的宝贝重新编号"),
         {},
         [](const TCliArgs& a) { return itemNumbers(QStringLiteral("delete"), a, true); },
         runDelete},
        {QStringLiteral("source"),
         QStringLiteral("source taobao|1688|paipai\n"
                        "                     选择数据来源；换成别的来源会清空商品列表（宝贝表格保留）"),
         {},
         [](const TCliArgs& a) { return oneOf(QStringLiteral("source"), a, SourceWords); },
         runSource,
         TCliCommand::TState::SettingsAndLinks},
        {QStringLiteral("kind"),
         QStringLiteral(
             "kind item|shop|category|search\n"
             "                     选择 `add` 添加的连接类型：宝贝连接、店铺连接、店铺分类、搜索页"),
         {},
         [](const TCliArgs& a) { return oneOf(QStringLiteral("kind"), a, KindWords); },
         runKind,
         TCliCommand::TState::SettingsAndLinks},
        {QStringLiteral("add"),
         QStringLiteral(
             "add TEXT...|- [--pages N]\n"
             "                     添加 TEXT 中的宝贝连接（分享文字、聊天消息、多行文字里的连接都可以；\n"
             "                     - 从标准输入读取），手机、分享和短连接都换成电脑版宝贝连接，并说明\n"
             "                     添加了几个、几个已在列表中、哪些不是宝贝连接；连接类型为店铺连接或\n"
             "                     店铺分类时，查找 TEXT 店铺中的全部宝贝；为搜索页时，TEXT 是搜索页地址\n"
             "                     或关键词，添加前 N 页（默认 1，最多 100，之后沿用）搜索结果中的宝贝"),
         {valued(QStringLiteral("pages"), QStringLiteral("N"))},
         checkAdd,
         runAdd,
         TCliCommand::TState::SettingsAndLinks},
        {QStringLiteral("remove"),
         QStringLiteral("remove N           移除商品列表中的第 N 个连接（序号同 `list`）"),
         {},
         checkRemove,
         runRemove,
         TCliCommand::TState::SettingsAndLinks},
        {QStringLiteral("clear"),
         QStringLiteral("clear              清空商品列表"),
         {},
         without(QStringLiteral("clear")),
         runClear,
         TCliCommand::TState::SettingsAndLinks},
        {QStringLiteral("list"),
         QStringLiteral("list               打印商品列表，每行一个带序号的连接"),
         {},
         without(QStringLiteral("list")),
         runList,
         TCliCommand::TState::SettingsAndLinks},
        {QStringLiteral("watermark-text"),
         QStringLiteral("watermark-text TEXT\n"
                        "                     设置新宝贝和图片使用的水印文字"),
         {},
         checkWatermarkText,
         runWatermarkText,
         TCliCommand::TState::SettingsAndLinks},
        {QStringLiteral("search"),
         QStringLiteral(
             "search [--title-price]\n"
             "                     把列表中的每个连接下载到宝贝表格；--title-price 在每个商品名称后\n"
             "                     加上 \"_\" 和价格（数据来源为淘宝时）"),
         {flag(QStringLiteral("title-price"))},
         without(QStringLiteral("search")),
         runSearch},
        {QStringLiteral("export"),
         QStringLiteral(
             "export DIR [--no-main-pictures] [--no-props] [--price-factor F] [--price-add A]\n"
             "                     把选中的宝贝导出为淘宝助理数据包，保存在 DIR 中，并打印 CSV 文件的\n"
             "                     路径；两个开关即选项 \"不下载商品主图\" 和 "
             "\"不下载商品属性\"；导出的价格为\n"
             "                     价格 × F + A，保留两位小数（\"价格调整\"，之后的导出沿用；不给出时\n"
             "                     沿用保存的值，最初为 1 和 0）"),
         {flag(QStringLiteral("no-main-pictures")), flag(QStringLiteral("no-props")),
          valued(QStringLiteral("price-factor"), QStringLiteral("F")),
          valued(QStringLiteral("price-add"), QStringLiteral("A"))},
         checkExport,
         runExport},
        {QStringLiteral("pictures"),
         QStringLiteral(
             "pictures DIR [--title-price]\n"
             "                     把选中宝贝的图片下载到 DIR 中，每个宝贝一个文件夹，加上水印，并打印\n"
             "                     每个宝贝的文件夹；--title-price 用 名称_价格_n_后缀 "
             "命名（数据来源为淘宝时）"),
         {flag(QStringLiteral("title-price"))},
         [](const TCliArgs& a) { return oneFolder(QStringLiteral("pictures"), a); },
         runPictures},
        {QStringLiteral("edit"),
         QStringLiteral(
             "edit ROW [--title T] [--category T | --category-id N] [--price T] [--delivery T]\n"
             "         [--detail-file FILE]\n"
             "                     修改第 ROW 个宝贝（序号同 `table`）中给出的部分；--category-id 给出\n"
             "                     淘宝类目ID（导出时用它的宝贝属性和销售属性，1688 宝贝需要它才能导出\n"
             "                     销售属性组合）；--detail-file 给出宝贝描述（UTF-8，不是 UTF-8 时按\n"
             "                     系统代码页读取），原样保存"),
         {valued(QStringLiteral("title"), QStringLiteral("T")),
          valued(QStringLiteral("category"), QStringLiteral("T")),
          valued(QStringLiteral("category-id"), QStringLiteral("N")),
          valued(QStringLiteral("price"), QStringLiteral("T")),
          valued(QStringLiteral("delivery"), QStringLiteral("T")),
          valued(QStringLiteral("detail-file"), QStringLiteral("FILE"))},
         checkEdit,
         runEdit,
         TCliCommand::TState::Everything,
         1},
        {QStringLiteral("edit-all"),
         QStringLiteral(
             "edit-all [--replace OLD [NEW]] [--prefix T] [--suffix T] [--remove \"W1 W2\"]\n"
             "         [--price-factor F] [--price-add A] [--round 0.9|0.99|1] [--category-id N]\n"
             "         [--rows 1-5,8 | --all] [--preview]\n"
             "                     一次修改多个宝贝（默认选中的宝贝）：名称中的 OLD 换成 NEW、去掉词语、\n"
             "                     加前缀或后缀；价格乘以 F 再加 A，按 .9、.99 或整元取最近的价格；\n"
             "                     设置淘宝类目ID。每处修改列在标准输出；--preview 只列出不保存"),
         {valued(QStringLiteral("replace"), QStringLiteral("OLD")),
          valued(QStringLiteral("with"), QStringLiteral("NEW")),
          valued(QStringLiteral("prefix"), QStringLiteral("T")),
          valued(QStringLiteral("suffix"), QStringLiteral("T")),
          valued(QStringLiteral("remove"), QStringLiteral("WORDS")),
          valued(QStringLiteral("price-factor"), QStringLiteral("F")),
          valued(QStringLiteral("price-add"), QStringLiteral("A")),
          valued(QStringLiteral("round"), QStringLiteral("R")),
          valued(QStringLiteral("category-id"), QStringLiteral("N")),
          valued(QStringLiteral("rows"), QStringLiteral("LIST")), flag(QStringLiteral("all")),
          flag(QStringLiteral("preview"))},
         checkEditAll,
         runEditAll},
        {QStringLiteral("batch-watermark"),
         QStringLiteral("batch-watermark    把当前水印文字用于每个选中的宝贝（\"批量修改水印文字\"）"),
         {},
         without(QStringLiteral("batch-watermark")),
         runBatchWatermark},
        {QStringLiteral("retitle"),
         QStringLiteral(
             "retitle FILE       用 FILE 的 n 行替换第 1 到第 n 个宝贝的名称（\"批量替换宝贝名称\"）；\n"
             "                     文件没有内容或行数多于宝贝数时不做任何修改"),
         {},
         checkRetitle,
         runRetitle},
        {QStringLiteral("clear-cache"),
         QStringLiteral("clear-cache        删除超过 15 天的缓存网页（\"清除临时数据\"）"),
         {},
         without(QStringLiteral("clear-cache")),
         runClearCache},
        {QStringLiteral("check-update"),
         QStringLiteral("check-update       打印当前版本、最新版本以及是否有可用的更新"),
         {},
         without(QStringLiteral("check-update")),
         runCheckUpdate,
         TCliCommand::TState::None},
        {QStringLiteral("update"),
         QStringLiteral(
             "update             有可用的更新时，下载发布者签名的窗口程序，检查后放在程序旁的 bak/ 中，\n"
             "                     并启动脚本：没有进程运行 Tovrel 时由它替换 Tovrel；打印下载的文件"),
         {},
         without(QStringLiteral("update")),
         runUpdate,
         TCliCommand::TState::None},
        {QStringLiteral("fetch"),
         QStringLiteral(
             "fetch PROFILE URL [-o FILE] [--data FORM]\n"
             "                     用一种请求方式获取 URL 并打印结果（HOpen 打印字节数；-o 把内容写入\n"
             "                     FILE），用来检查网络连接或代理。PROFILE 为 HGetText、HGetTextNew、\n"
             "                     HGetTextLib、HGetTextPage、Htaobao_curl_detail、HPost（--data 为它\n"
             "                     发送的表单）、HGet、HGetN、HOpen、HGetTextFileStr 之一"),
         {valued(QStringLiteral("o"), QStringLiteral("FILE")),
          valued(QStringLiteral("data"), QStringLiteral("FORM"))},
         checkFetch,
         runFetch,
         TCliCommand::TState::None},
    };
    // The static list lives for the whole program, so the pointers FindCliCommand returns into it
    // stay valid.
    return list;
}

// A linear search by exact, case-sensitive name; nullptr for an unknown command.
const TCliCommand* FindCliCommand(const QString& name) {
    for (const TCliCommand& c : CliCommands())
        if (c.name == name)
            return &c;
    return nullptr;
}

// The leading arguments are taken before the parser sees anything: for "edit -3 --title X"
// positional starts as ["-3"] and only ["--title", "X"] is parsed.
TResult<TCliArgs> ParseCliArgs(const TCliCommand& command, const QStringList& args) {
    TCliArgs parsed;
    parsed.positional = args.mid(0, command.leadingArguments);
    const QStringList rest = args.mid(command.leadingArguments);
    QCommandLineParser parser;
    // "-o" is the option o, as "--data" is data; a lone "-" (standard input) is an argument.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(command.options);
    // QCommandLineParser skips the first element as the program name, so one is put in front.
    QStringList argv{QStringLiteral("tovrel-cli")};
    // A command without options takes every argument as it is ("-3", a text that starts with "--"),
    // but for a first "--", which ends the options as it does for every command.
    QStringList given = rest;
    // For a command without options, a "--" in front makes every argument positional, so
    // "watermark-text --bold" sets the text "--bold"; removeOne drops the first "--" the user
    // gave, so "remove -- 3" still gives ["3"].
    if (command.options.isEmpty()) {
        argv.append(QStringLiteral("--"));
        given.removeOne(QStringLiteral("--"));
    }
    argv += given;
    // For "export out --price-factor" the parse fails with no unknown name, and the message names
    // the last argument: "--price-factor 需要一个值".
    if (!parser.parse(argv)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) // the only other fault: an option that needs a value ends the line
            return usage(rest.last() + QStringLiteral(" 需要一个值"));
        // The accepted options are listed by their first names, a one-letter name with "-" and a
        // longer one with "--": fetch lists "-o、--data".
        QStringList known;
        for (const QCommandLineOption& option : command.options)
            known.append((option.names().first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) +
                         option.names().first());
        const QString name = unknown.first();
        return usage(command.name + QStringLiteral(" 只接受 ") + known.join(QStringLiteral("、")) +
                     QStringLiteral("，不接受 ") +
                     (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    // Parsed positional arguments follow the leading ones, keeping their order on the command
    // line.
    parsed.positional += parser.positionalArguments();
    for (const QCommandLineOption& option : command.options) {
        const QString name = option.names().first();
        // Options are stored under their first name; a flag stores the empty text, so Has, not
        // Value, tells whether it was given, and a repeated option keeps the last value
        // QCommandLineParser::value returns.
        if (parser.isSet(name))
            parsed.options.insert(name, option.valueName().isEmpty() ? QString() : parser.value(name));
    }
    return parsed;
}
