/*
 * Ties the sensor engine's requests to HTTP: one network manager, made on the first call and kept
 * for the process's life, sends a GET for each valid absolute URL the hook is given. Its finished
 * handler passes each reply's body, or a failure, to GlobalShunt, which is also installed as the
 * readings source.
 */
#include "shell/sensor_requests.h"

#include "engine/brightness_schedule.h"
#include "shell/global_shunt.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tavrel {

void installSensorRequests()
{
    static QNetworkAccessManager* manager = nullptr;
    if (!manager) {
        manager = new QNetworkAccessManager;
        QObject::connect(manager, &QNetworkAccessManager::finished, manager, [](QNetworkReply* reply) {
            GlobalShunt& global = GlobalShunt::instance();
            if (reply->error() != QNetworkReply::NoError)
                global.setSensorFailure();
            else
                global.setSensorMessage(QString::fromUtf8(reply->readAll()));
            reply->deleteLater();
        });
    }
    setSensorReadings(&GlobalShunt::instance());
    setSensorRequestHook([](const std::shared_ptr<SensorSession>&, const std::string& url) {
        const QUrl target(QString::fromStdString(url));
        if (target.isValid() && !target.isRelative())
            manager->get(QNetworkRequest(target));
    });
}

} // namespace tavrel
