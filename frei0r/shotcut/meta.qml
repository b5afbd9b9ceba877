import QtQuick 2.12
import org.shotcut.qml 1.0

// Shotcut's entry for the frei0r filter duskara.
Metadata {
    type: Metadata.Filter
    name: qsTr("Duskara")
    keywords: qsTr('tone duotone tritone pentone luminance colour ramp') + ' duskara'
    mlt_service: 'frei0r.duskara'
    qml: 'ui.qml'
}
