#pragma once
// What the notch response window draws, kept apart from the drawing: the curves of
// the two filters and of the enabled ones in cascade, from the session's image,
// followed live through the session's registerChanged signal (a control, a
// refresh, a script, a direct write, an undo); and the preview of the coefficient
// edits as typed, before "Update". Reads the image only: no board call.
#include "codec/NotchResponse.h"

#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace evm {
class BoardSession;
}

// The curves over one set of frequencies, in dB.
struct NotchCurves {
    std::vector<double> filter1, filter2, both;
    std::optional<evm::NotchBand> band1, band2;
};

struct NotchPlotData {
    double samplingHz = evm::DefaultNotchSamplingHz;
    // The Fs edit held no number that can be drawn: samplingHz is the default.
    bool samplingDefault = true;
    // Log-spaced from 10 Hz to Fs/2, with each notch's centre and band edges
    // added, so a curve reaches the bottom of its notch.
    std::vector<double> hz;
    evm::NotchSettings settings;
    NotchCurves image;
    // The edits' words where they differ from the image, filter 1 and 2.
    std::array<std::optional<evm::NotchWords>, 2> previewWords;
    // The curves with those words (empty when there is no preview).
    NotchCurves preview;
    bool hasPreview() const { return previewWords[0] || previewWords[1]; }
};

class NotchResponseModel : public QObject {
    Q_OBJECT
public:
    explicit NotchResponseModel(const evm::BoardSession& session, QObject* parent = nullptr);

    // The calculator's Fs edit: a number of kHz that can be drawn, else 48 kHz.
    void setSamplingText(const QString& kiloHertz);
    double samplingHz() const { return m_samplingHz; }
    // A filter's (1 or 2) coefficient edits as typed; texts that are no integers
    // give no preview for that filter.
    void setEditTexts(int filter, const QString& a1, const QString& a2);

    const NotchPlotData& data() const { return m_data; }
    // The three values at one frequency, from the image or with the preview's words.
    evm::NotchResponsePoint pointAt(double hz, bool preview) const;

    // Points on the log grid; more are added for the notches.
    static constexpr int GridPoints = 800;

signals:
    // The data changed: the image's notch registers, an edit or Fs.
    void changed();

private:
    void update();

    const evm::BoardSession& m_session;
    double m_samplingHz = evm::DefaultNotchSamplingHz;
    bool m_samplingDefault = true;
    std::array<std::optional<evm::NotchWords>, 2> m_edits;
    NotchPlotData m_data;
};
