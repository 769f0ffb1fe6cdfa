#include "export/csvexport.h"

#include "acquire/itemdata.h"
#include "acquire/itemrow.h"
#include "acquire/province.h"
#include "acquire/taobaoitem.h"
#include "base/cipher.h"
#include "base/htmltext.h"
#include "base/itemrules.h"
#include "base/servicekeys.h"
#include "base/text.h"
#include "export/price.h"
#include "export/props.h"
#include "export/saleprops.h"
#include "pictures/picturedownload.h"
#include "pictures/watermark.h"
#include "platform/files.h"
#include "web/fanout.h"
#include "web/httpclient.h"
#include "web/pagecache.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <optional>

namespace {

const QString EnglishHeader = QStringLiteral(
    "title,cid,seller_cids,stuff_status,location_state,location_city,item_type,price,auction_increment,num,"
    "valid_thru,freight_payer,post_fee,ems_fee,express_fee,has_invoice,has_warranty,approve_status,has_"
    "showcase,"
    "list_time,description,cateProps,postage_id,has_discount,modified,upload_fail_msg,picture_status,auction_"
    "point,"
    "picture,video,skuProps,inputPids,inputValues,outer_id,propAlias,auto_fill,num_id,local_cid,navigation_"
    "type,"
    "user_name,syncStatus,is_lighting_consigment,is_xinpin,foodparame,features,buyareatype,global_stock_type,"
    "global_stock_country,sub_stock_type,item_size,item_weight,sell_promise,custom_design_flag,wireless_desc,"
    "barcode,sku_barcode,newprepay,subtitle,cpv_memo,input_custom_cpv");

const QString ChineseHeader =
    QStringLiteral("宝贝名称,宝贝类目,店铺类目,新旧程度,省,城市,出售方式,宝贝价格,加价幅度,宝贝数量,有效期,"
                   "运费承担,平邮,EMS,快递,"
                   "发票,保修,放入仓库,橱窗推荐,开始时间,宝贝描述,宝贝属性,邮费模版ID,会员打折,修改时间,"
                   "上传状态,图片状态,返点比例,"
                   "新图片,视频,销售属性组合,用户输入ID串,用户输入名-值对,商家编码,销售属性别名,代充类型,"
                   "数字ID,本地ID,宝贝分类,"
                   "用户名称,宝贝状态,闪电发货,新品,食品专项,尺码库,采购地,库存类型,国家地区,库存计数,"
                   "物流体积,物流重量,退换货承诺,"
                   "定制工具,无线详情,商品条形码,sku 条形码,7天退货,宝贝卖点,属性值备注,自定义属性值");

QString tabs(QString line) {
    return line.replace(QLatin1Char(','), QLatin1Char('\t'));
}

QString quoted(const QString& text) {
    return QStringLiteral("“") + text + QStringLiteral("”");
}

// Writes one package picture; a picture that could not be fetched, is no picture, or could not be
// written leaves no file and a line in the run log (the picture field keeps the entry). Returns
// whether it was saved.
bool downloadExportPicture(const TJobContext& ctx, THttpClient& tc, QByteArray& buffer, const TExportJob& job,
                           const QString& watermark, const QString& fileName, const QString& url) {
    if (!QDir().mkpath(job.pictureFolder)) {
        ctx.Report().Log(QStringLiteral("图片文件夹 ") + QDir::toNativeSeparators(job.pictureFolder) +
                         QStringLiteral(" 无法创建"));
        return false;
    }
    const QString path = job.pictureFolder + QLatin1Char('/') + fileName;
    if (const TResult<QString> saved = SaveItemPicture(tc, buffer, watermark, path, url); !saved) {
        ctx.Report().Log(QStringLiteral("图片 ") + url + QStringLiteral(" 没有保存：") +
                         PictureFailureText(saved.error()));
        return false;
    }
    return true;
}

} // namespace

namespace {

// The picture step: downloads the main and sale-property pictures of a row into the package's
// picture folder (unless "不下载商品主图" is checked) and returns the picture field. `failed`
// counts the pictures that could not be saved.
QString ExportPictures(const TJobContext& ctx, THttpClient& tc, const TExportJob& job, const TItemData& data,
                       const QString& title, const QString& watermark, QStringList* failed) {
    const bool download = !ctx.Choices().NoMainPictures;
    if (download)
        ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(title) + QStringLiteral(" 正在下载商品主图......"));
    QByteArray buffer;
    QString field;
    // The field names only the pictures written beside the CSV file: the assistant refuses a package
    // that names a file it does not hold.
    QStringList seen;
    for (int i = 0; i < data.mainPictures.size() && !ctx.Stopped(); ++i) {
        const QString address = PackagePictureAddress(data.mainPictures[i], ctx.Service());
        if (!download || seen.contains(address))
            continue;
        seen.append(address);
        const QString name = Md5Text(address).toLower();
        if (!downloadExportPicture(ctx, tc, buffer, job, watermark, name + QStringLiteral(".tbi"), address)) {
            failed->append(address);
            continue;
        }
        field += name + QStringLiteral(":1:") + QString::number(i) + QStringLiteral(":|;");
    }
    for (const auto& [valueId, picture] : data.valuePictures) {
        if (ctx.Stopped() || !download)
            break;
        const QString address = PackagePictureAddress(picture, ctx.Service());
        const QString name = Md5Text(address);
        if (!downloadExportPicture(ctx, tc, buffer, job, watermark, name + QStringLiteral(".tbi"), address)) {
            failed->append(address);
            continue;
        }
        field += name + QStringLiteral(":2:0:") + valueId + QStringLiteral("|;");
    }
    return field;
}

// What one row could not get; such a row is exported all the same, with the values left empty.
struct TRowProblems {
    bool saleData = false;   // the sale data (province, city, stock) could not be fetched
    bool properties = false; // the category properties could not be fetched
    QString noCategory;      // why a 1688 offer's combinations could not be written
    QStringList pictures;    // the addresses of the pictures not saved
    bool any() const { return saleData || properties || !noCategory.isEmpty() || !pictures.isEmpty(); }
};

// A price in cents, or nothing for a text that is no single number.
std::optional<qint64> cents(const QString& price) {
    static const QRegularExpression number(QStringLiteral("^(\\d{1,12})(?:\\.(\\d{1,2})\\d*)?$"));
    const QRegularExpressionMatch m = number.match(price.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong() * 100 + m.captured(2).leftJustified(2, QLatin1Char('0')).toLongLong();
}

QString fromCents(qint64 value) {
    value = std::max<qint64>(value, 0);
    return QStringLiteral("%1.%2").arg(value / 100).arg(value % 100, 2, 10, QLatin1Char('0'));
}

// Turns one selected row into its CSV line.
QString exportRow(const TJobContext& ctx, THttpClient& tc, const TExportJob& job, TPageCache* cache,
                  const QStringList& provinces, const TPriceAdjustment& adjustment, const TRowCopy& row,
                  TRowProblems* problems, QString* title) {
    auto cell = [&row](int col) { return row.Cell(col); };
    const QString page = cell(ColHtml);
    TItemData data = ReadItemData(page, cell(ColLink));
    TExportValues v;
    // Title and price are what the table shows (an edited or re-titled item exports as it reads);
    // the price one number, adjusted as the user asked.
    v.title = TrimText(cell(ColTitle));
    *title = v.title;
    ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(v.title) + QStringLiteral(" 开始下载..."));

    // A Taobao page names where its sale data (stock, ship-from place) is; the other forms hold it.
    if (data.form == TPageForm::Taobao) {
        const QString saleUrl = SaleDataAddress(TPatterns::TPatternText(page));
        if (!saleUrl.isEmpty()) {
            // The address comes out of the page. A page without one has none to fetch; one whose
            // request failed does.
            const TPageAddresses fromPage(tc);
            const TResult<QString> sale = tc.FetchPage(TProfile::Of("HGetTextLib"), saleUrl);
            if (sale) {
                AddSaleReply(data, *sale);
            } else {
                problems->saleData = true;
                if (sale.error().Code == TErrc::Refused)
                    ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(v.title) + QStringLiteral(" 的") +
                                     RefusedPageAddressText(QStringLiteral("销售数据"), saleUrl));
                else
                    ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(v.title) +
                                     QStringLiteral(" 的销售数据无法获取：") + saleUrl);
            }
        }
    }
    const auto [province, city] =
        SplitLocation(provinces, QString(data.place).remove(QRegularExpression(QStringLiteral("\\s"))));
    v.province = province;
    v.city = city;
    v.categoryId = ExportCategoryId(cell(ColCategory), data.categoryId);

    const QString rowPrice = OnePrice(TrimText(cell(ColPrice)));
    v.price = ExportPrice(AdjustPrice(rowPrice, adjustment));
    v.description = DescriptionField(WithoutPictureSources(ItemDescription(row)));
    v.quantity = data.Quantity();

    // Category properties, through the page cache; read the option anew for every row. Without a
    // category there is nothing to ask for.
    const QString head = ctx.Service().Head();
    QString reply;
    if (!TrimText(head).isEmpty() && !ctx.Choices().NoProperties && cache) {
        if (v.categoryId.isEmpty()) {
            ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(v.title) +
                             QStringLiteral(" 的页面没有类目，没有请求宝贝属性"));
        } else {
            const TResult<QString> properties = cache->CachedPage(
                PropertyRequestUrl(head, ctx.Service().Value(TServiceKey::PropsHost), v.categoryId), tc);
            reply = properties.value_or(QString());
            if (!properties) {
                problems->properties = true;
                ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(v.title) +
                                 QStringLiteral(" 的宝贝属性无法获取"));
            }
        }
    }
    v.goodsProp = CategoryPropertyField(reply, cell(ColProps));

    // A 1688 offer names its sale properties and values by name only: they take the ids of the
    // Taobao category the seller gave the row.
    if (data.form == TPageForm::Offer1688 && !data.saleProperties.isEmpty()) {
        const QString why = v.categoryId.isEmpty() ? QStringLiteral("没有淘宝类目")
                            : reply.isEmpty()      ? QStringLiteral("没有淘宝类目的销售属性")
                                                   : MapOfferToCategory(SalePropertiesOf(reply), data);
        if (!why.isEmpty()) {
            data.combinations.clear();
            data.valuePictures.clear();
            data.valueNames.clear();
            problems->noCategory = why;
            ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(v.title) +
                             QStringLiteral(" 的销售属性没有导出：") + why);
        }
    }

    v.pictures = ExportPictures(ctx, tc, job, data, v.title, cell(ColWatermark), &problems->pictures);

    // Each combination at its own price: an item price the seller changed moves every combination's
    // by the same amount.
    const std::optional<qint64> shown = cents(rowPrice);
    const std::optional<qint64> read = cents(ItemPagePrice(data));
    const qint64 shift = shown && read ? *shown - *read : 0;
    for (TCombination& c : data.combinations) {
        const std::optional<qint64> own = cents(c.price);
        c.price = ExportPrice(own ? AdjustPrice(fromCents(*own + shift), adjustment)
                                  : AdjustPrice(rowPrice, adjustment));
    }
    v.sellProp = SkuField(data.combinations);
    v.alias = AliasField(data.valueNames);
    const QString line = FillTemplate(ctx.Service().Value(TServiceKey::CsvTemplate), v);
    ctx.Report().Log(QStringLiteral("宝贝 ") + quoted(v.title) + QStringLiteral(" 下载完毕."));
    return line;
}

// A row's run-log lines, kept until the job reaches that row, so that the log reads row by row as
// it would if the rows were exported one after another.
class TRowLog : public TReporter {
  public:
    void Status(const QString&) override {}
    void ClearLog() override {}
    void Log(const QString& line) override { Lines.append(line); }
    void Progress(const QString&) override {}
    void Advance(qint64, qint64, const QString&) override {}
    QStringList Lines;
};

// What a worker made of one row.
struct TRowOutcome {
    QString line;
    QString title;
    TRowProblems problems;
    QStringList log;
};

} // namespace

QString CsvHeaderLine(int kind) {
    return kind == 10 ? ChineseHeader : EnglishHeader;
}

TExportJob ExportJobFor(const QString& folder, const QDateTime& now) {
    QString path = QDir::fromNativeSeparators(folder);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path +=
        QStringLiteral("KVR_") + now.toString(QStringLiteral("yyyyMMddhhmmsszzz")) + QStringLiteral(".csv");
    TExportJob job;
    job.csvPath = path;
    job.pictureFolder = path.left(path.size() - 4);
    return job;
}

QString PackagePictureAddress(const QString& written, const TServiceSnapshot& service) {
    // The hosts the assistant takes pictures from: the uploaded-pictures path instead of the
    // extra-pictures one, "gd" hosts instead of "img0", the new CDN domain instead of the old.
    QString address = written;
    address.replace(QStringLiteral("com/imgextra/"), QStringLiteral("com/bao/uploaded/"),
                    Qt::CaseInsensitive);
    address.replace(QStringLiteral("img0"), QStringLiteral("gd"), Qt::CaseInsensitive);
    const QString oldCdn = service.Value(TServiceKey::PictureCdnOld);
    if (!oldCdn.isEmpty())
        address.replace(oldCdn, service.Value(TServiceKey::PictureCdnNew), Qt::CaseInsensitive);
    return PictureFetchAddress(address, true);
}

QString ExportCategoryId(const QString& categoryCell, const QString& pageCategoryId) {
    // A category id the seller gave the row wins over the page's.
    return WhyNotACategoryId(categoryCell).isEmpty() ? categoryCell.trimmed() : pageCategoryId.trimmed();
}

QString ExportPrice(const QString& price) {
    return TrimText(price).remove(QStringLiteral(".00"));
}

namespace {

// A name inside the combination and alias fields, whose ":" and ";" separate ids and entries.
QString fieldName(QString name) {
    name.replace(QLatin1Char(':'), QChar(0xFF1A));
    name.replace(QLatin1Char(';'), QChar(0xFF1B));
    return name;
}

} // namespace

QString SkuField(const QList<TCombination>& combinations) {
    QString field;
    QStringList written;
    for (const TCombination& c : combinations) {
        if (c.path.isEmpty() || written.contains(c.path))
            continue;
        written.append(c.path);
        field += c.price + QLatin1Char(':') + c.stock + QStringLiteral("::") + c.path + QLatin1Char(';');
    }
    return field;
}

QString AliasField(const QList<QPair<QString, QString>>& valueNames) {
    QString field;
    for (const auto& [valueId, name] : valueNames)
        if (!name.isEmpty())
            field += valueId + QLatin1Char(':') + fieldName(name) + QLatin1Char(';');
    return field;
}

QString DescriptionField(const QString& description) {
    QString text = description;
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return text;
}

QString FillTemplate(const QString& rowTemplate, const TExportValues& v) {
    const std::pair<QLatin1StringView, const QString*> placeholders[] = {
        {QLatin1StringView("k_title"), &v.title},
        {QLatin1StringView("k_id"), &v.categoryId},
        {QLatin1StringView("k_price"), &v.price},
        {QLatin1StringView("k_province"), &v.province},
        {QLatin1StringView("k_city"), &v.city},
        {QLatin1StringView("k_qty"), &v.quantity},
        {QLatin1StringView("k_desc"), &v.description},
        {QLatin1StringView("k_goods_prop"), &v.goodsProp},
        {QLatin1StringView("k_pic"), &v.pictures},
        {QLatin1StringView("k_sell_prop"), &v.sellProp},
        {QLatin1StringView("k_user_input_id"), nullptr},
        {QLatin1StringView("k_user_input_desc"), nullptr},
        {QLatin1StringView("k1_sell_prop_desc"), &v.alias},
    };
    // The template's own commas separate its fields; a value is put into its field as it is, never
    // searched for placeholders, and can never add or remove a field: its tabs and line breaks
    // become spaces, and in a quoted field its double quotes are doubled (the description comes
    // prepared that way). Commas inside values stay commas.
    QStringList fields = rowTemplate.split(QLatin1Char(','));
    for (QString& field : fields) {
        const bool quotedField = field.size() >= 2 && field.startsWith(u'"') && field.endsWith(u'"');
        QString filled;
        for (qsizetype i = 0; i < field.size();) {
            const std::pair<QLatin1StringView, const QString*>* found = nullptr;
            for (const auto& placeholder : placeholders)
                if (QStringView(field).sliced(i).startsWith(placeholder.first) &&
                    (!found || placeholder.first.size() > found->first.size()))
                    found = &placeholder;
            if (!found) {
                filled += field[i++];
                continue;
            }
            QString value = found->second ? *found->second : QString();
            for (QChar& c : value)
                if (c == u'\t' || c == u'\r' || c == u'\n')
                    c = u' ';
            if (quotedField && found->second != &v.description)
                value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            filled += value;
            i += found->first.size();
        }
        field = filled;
    }
    return fields.join(QLatin1Char('\t'));
}

QByteArray CsvFileBytes(const QStringList& lines) {
    QString text;
    for (const QString& line : lines)
        text += line + QLatin1Char('\n');
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

QString FileInUseMessage() {
    return QStringLiteral("要导出的文件名已经存在，并且正在使用中\n\r请关闭后重试！-_-。sorry！");
}

TJobResult ExportCsv(const TJobContext& job, const TExportJob& exportJob, TPageCache* cache) {
    TReporter& report = job.Report();
    report.ClearLog();
    report.Log(QStringLiteral("开始下载..."));
    if (exportJob.tableRowCount > 11)
        report.Log(QStringLiteral("下载的数据大于10条,请耐心等待^_^!~ 或者先去做点别的吧"));

    const QStringList provinces = ProvinceListEntries();
    QStringList lines{QStringLiteral("version 1.00"), tabs(CsvHeaderLine(0)), tabs(CsvHeaderLine(10))};
    TJobResult result;
    QStringList noSaleData, noProperties, noCategory;
    int picturesFailed = 0;
    QStringList failedPictures; // the first few, to name them
    int incomplete = 0;
    // One adjustment for the whole package, as it stood when the export started.
    const TChoices choices = job.Choices();
    const TPriceAdjustment adjustment{choices.PriceFactor, choices.PriceAmount};
    const qint64 total = exportJob.rows.size();
    report.Advance(0, total);
    // The rows are fetched several at once, each row's requests one after another and at most six
    // to one host at a time, as a browser keeps to; the outcomes are taken in table order, each
    // row's run-log lines with it, so the log reads as if the rows were exported one by one. Twice
    // as many rows are under way as requests may be in flight: a row whose next request waits for a
    // busy host (the picture host, mostly) leaves its place to the next row's sale data.
    TFanOutOptions options;
    options.Workers = 2 * exportJob.requestsAtOnce;
    options.InFlight = exportJob.requestsAtOnce;
    options.PerHost = 6;
    TFanOut<TRowOutcome> parallel(
        job.StopFlag(), job.Service(), total, options, [&](THttpClient& tc, qsizetype index) {
            TRowLog log;
            const TJobContext rowJob(
                *job.StopFlag(), log, [&job] { return job.Choices(); }, job.Service());
            TRowOutcome outcome;
            outcome.line = exportRow(rowJob, tc, exportJob, cache, provinces, adjustment,
                                     exportJob.rows[index], &outcome.problems, &outcome.title);
            outcome.log = std::move(log.Lines);
            return outcome;
        });
    for (qsizetype index = 0; index < total; ++index) {
        if (job.Stopped())
            break;
        const std::optional<TRowOutcome> outcome = parallel.Take(index);
        if (!outcome || job.Stopped())
            break; // that row's requests were abandoned: it is not counted as exported
        for (const QString& line : std::as_const(outcome->log))
            report.Log(line);
        lines.append(outcome->line);
        const TRowProblems problems = outcome->problems;
        const QString title = outcome->title;
        if (problems.saleData)
            noSaleData.append(quoted(title));
        if (problems.properties)
            noProperties.append(quoted(title));
        if (!problems.noCategory.isEmpty())
            noCategory.append(quoted(title));
        picturesFailed += int(problems.pictures.size());
        for (const QString& address : std::as_const(problems.pictures))
            if (failedPictures.size() < 3)
                failedPictures.append(address);
        incomplete += problems.any() ? 1 : 0;
        report.Advance(lines.size() - 3, total, title);
    }
    // No worker writes into the picture folder after this.
    parallel.Finish();
    // A row whose requests were abandoned by the stop is unfinished too: nothing is written.
    if (job.Stopped()) {
        result.Outcome = TJobOutcome::Stopped;
        result.Summary = QStringLiteral("导出已停止，没有写入 CSV 文件");
        report.Log(result.Summary);
        // The pictures saved so far belong to no package: an empty folder goes, one with pictures
        // is named as unfinished, so that nobody takes it for a package's.
        const QString folder = exportJob.pictureFolder;
        if (QFileInfo(folder).isDir() && !QDir().rmdir(folder)) {
            QString unfinished = folder + QStringLiteral("_未完成");
            for (int n = 2; PathTaken(unfinished); ++n)
                unfinished = folder + QStringLiteral("_未完成_%1").arg(n);
            if (QDir().rename(folder, unfinished))
                report.Log(QStringLiteral("已保存的图片在 ") + QDir::toNativeSeparators(unfinished));
            else
                report.Log(QStringLiteral("图片文件夹 ") + QDir::toNativeSeparators(folder) +
                           QStringLiteral(" 里的图片不完整"));
        }
        report.Status(QStringLiteral("导出已停止"));
        return result;
    }
    if (const TStatus written = WriteWholeFile(exportJob.csvPath, CsvFileBytes(lines)); !written) {
        // A file that was not written is never reported as exported.
        result.Outcome = TJobOutcome::Failed;
        result.Summary = QStringLiteral("无法写入文件 ") + QDir::toNativeSeparators(exportJob.csvPath) +
                         QStringLiteral("：") + written.error().Detail;
        report.Log(result.Summary);
        report.Status(QStringLiteral("导出失败"));
        return result;
    }
    result.Produced.append(exportJob.csvPath);
    result.Count = lines.size() - 3;
    result.Failures = incomplete;
    const QString exported =
        QStringLiteral("导出记录[") + QString::number(lines.size() - 3) + QStringLiteral("]条");
    if (noSaleData.isEmpty() && noProperties.isEmpty() && noCategory.isEmpty() && picturesFailed == 0) {
        report.Log(QStringLiteral("★★★已经全部下载完毕★★★"));
        result.Summary = exported;
        report.Status(result.Summary);
        return result;
    }
    // The file is written, but what could not be fetched is missing from it: that is said, never
    // "everything downloaded".
    QStringList missing;
    if (!noSaleData.isEmpty())
        missing.append(QStringLiteral("销售数据无法获取：") + noSaleData.join(QStringLiteral("、")));
    if (!noProperties.isEmpty())
        missing.append(QStringLiteral("宝贝属性无法获取：") + noProperties.join(QStringLiteral("、")));
    if (picturesFailed > 0)
        missing.append(QStringLiteral("图片 %1 张没有保存：").arg(picturesFailed) +
                       failedPictures.join(QStringLiteral("、")) +
                       (picturesFailed > failedPictures.size() ? QStringLiteral("……") : QString()));
    result.Outcome = TJobOutcome::Failed;
    result.Summary = exported + (missing.isEmpty() ? QStringLiteral("。")
                                                   : QStringLiteral("，但有数据没有下载完整。") +
                                                         missing.join(QStringLiteral("；")) +
                                                         QStringLiteral("。请检查网络后重新导出。"));
    // A 1688 offer's combinations need a Taobao category the seller chooses.
    if (!noCategory.isEmpty())
        result.Summary +=
            QStringLiteral("没有淘宝类目：销售属性没有导出：") + noCategory.join(QStringLiteral("、")) +
            QStringLiteral("。请在宝贝编辑窗口的“商品分类”填写淘宝类目ID（或 tovrel-cli edit 行号 "
                           "--category-id 类目ID）后重新导出。");
    report.Log(result.Summary);
    report.Status(exported + QStringLiteral("，有数据不完整"));
    return result;
}
