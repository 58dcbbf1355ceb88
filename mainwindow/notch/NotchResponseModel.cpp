/*
 * Holds the data the notch plot draws: the applied notch settings read from the session's register
 * image, the edited filter words, the sampling rate, and the curves and bands computed from them.
 * A change to any notch register, to the sampling text or to an edit text rebuilds everything in
 * update(), which then emits changed(). pointAt() computes single points on demand for the hover
 * text.
 */
#include "mainwindow/notch/NotchResponseModel.h"

#include "core/BoardSession.h"
#include "core/NotchFilters.h"
#include "text/NumberText.h"

#include <algorithm>

namespace {

// Splits the response points into the three dB series, in the order of hz, and finds each filter's
// -3 dB band from its words.
NotchCurves curvesOf(const evm::NotchSettings& s, double samplingHz, const std::vector<double>& hz)
{
    NotchCurves c;
    for (const evm::NotchResponsePoint& p : evm::NotchResponse(s, samplingHz, hz)) {
        c.filter1.push_back(p.filter1Db);
        c.filter2.push_back(p.filter2Db);
        c.both.push_back(p.bothDb);
    }
    c.band1 = evm::NotchBandOf(evm::FilterOfWords(s.filter1), samplingHz);
    c.band2 = evm::NotchBandOf(evm::FilterOfWords(s.filter2), samplingHz);
    return c;
}

// The image's settings with the edits' words where they differ.
evm::NotchSettings withPreview(const NotchPlotData& d)
{
    evm::NotchSettings s = d.settings;
    if (d.previewWords[0])
        s.filter1 = *d.previewWords[0];
    if (d.previewWords[1])
        s.filter2 = *d.previewWords[1];
    return s;
}

// Adding a band's centre and edges to the grid makes the curves pass exactly through the drawn
// centre and band edges.
void addBand(std::vector<double>& hz, const std::optional<evm::NotchBand>& band)
{
    if (band)
        hz.insert(hz.end(), {band->centreHz, band->lowHz, band->highHz});
}

}  // namespace

NotchResponseModel::NotchResponseModel(const evm::BoardSession& session, QObject* parent)
    : QObject(parent), m_session(session)
{
    connect(&session, &evm::BoardSession::registerChanged, this, [this](int address) {
        if (evm::IsNotchRegister(address))
            update();
    });
    update();
}

void NotchResponseModel::setSamplingText(const QString& kiloHertz)
{
    const std::optional<double> khz =
        evm::TryParseReal(kiloHertz.toStdString(), evm::RegionalDecimalSeparator().toLatin1());
    // Unparseable text becomes 0 Hz and is judged by UsableSamplingHz like any other value. An
    // unusable rate falls back to DefaultNotchSamplingHz with the fallback flag set.
    const double hz = khz ? *khz * 1000.0 : 0.0;
    const bool fallback = !evm::UsableSamplingHz(hz);
    const double usable = fallback ? evm::DefaultNotchSamplingHz : hz;
    // Nothing is rebuilt when neither the rate nor the fallback flag changed.
    if (usable == m_samplingHz && fallback == m_samplingDefault)
        return;
    m_samplingHz = usable;
    m_samplingDefault = fallback;
    update();
}

void NotchResponseModel::setEditTexts(int filter, const QString& a1, const QString& a2)
{
    const std::optional<int32_t> one = evm::TryParseInteger(a1.toStdString());
    const std::optional<int32_t> two = evm::TryParseInteger(a2.toStdString());
    // Only the low 16 bits reach the registers, as "Update" sends them.
    std::optional<evm::NotchWords> words;
    // filter is 1 or 2 and selects m_edits[filter - 1]. Both texts must parse, or that filter's
    // edit is cleared. Masking turns -1 into 0xFFFF.
    if (one && two)
        words = evm::NotchWords{*one & 0xFFFF, *two & 0xFFFF};
    if (m_edits[static_cast<size_t>(filter - 1)] == words)
        return;
    m_edits[static_cast<size_t>(filter - 1)] = words;
    update();
}

evm::NotchResponsePoint NotchResponseModel::pointAt(double hz, bool preview) const
{
    return evm::NotchResponse(preview ? withPreview(m_data) : m_data.settings, m_samplingHz, {hz}).front();
}

void NotchResponseModel::update()
{
    NotchPlotData d;
    d.samplingHz = m_samplingHz;
    d.samplingDefault = m_samplingDefault;
    d.settings = evm::NotchSettingsOf([this](int address) { return m_session.image(address); });
    // The image's words are 16-bit, as the edits' are kept.
    const evm::NotchWords imageWords[2] = {d.settings.filter1, d.settings.filter2};
    for (size_t i = 0; i < 2; ++i) {
        // An edit equal to the image's words gives no preview for that filter.
        if (m_edits[i] && !(*m_edits[i] == imageWords[i]))
            d.previewWords[i] = m_edits[i];
    }
    const evm::NotchSettings preview = withPreview(d);

    // Starts from a log grid of GridPoints frequencies and adds the band points of both the
    // applied and the preview settings. The grid is then trimmed to NotchLowestHz up to half the
    // rate, sorted and de-duplicated, so each curve runs left to right without repeats.
    d.hz = evm::LogFrequencies(m_samplingHz, GridPoints);
    for (const evm::NotchSettings* s : {static_cast<const evm::NotchSettings*>(&d.settings), &preview}) {
        addBand(d.hz, evm::NotchBandOf(evm::FilterOfWords(s->filter1), m_samplingHz));
        addBand(d.hz, evm::NotchBandOf(evm::FilterOfWords(s->filter2), m_samplingHz));
    }
    const double top = m_samplingHz / 2.0;
    d.hz.erase(std::remove_if(d.hz.begin(), d.hz.end(), [top](double f) { return f < evm::NotchLowestHz || f > top; }),
               d.hz.end());
    std::sort(d.hz.begin(), d.hz.end());
    d.hz.erase(std::unique(d.hz.begin(), d.hz.end()), d.hz.end());

    d.image = curvesOf(d.settings, m_samplingHz, d.hz);
    // Preview curves are computed only when some edit differs, and otherwise stay empty.
    if (d.hasPreview())
        d.preview = curvesOf(preview, m_samplingHz, d.hz);
    m_data = std::move(d);
    emit changed();
}
