; Tarvox ID server: deutsche Texte.
[_system]
language_id=1031

[_messages]
attention=Achtung
adm_connection_error=Die Verbindung zum Tarvox-ID-Dienst ist fehlgeschlagen oder wurde getrennt.
adm_server_not_found=Der Dienst wurde nicht gefunden: Er läuft nicht, oder sein lokaler Verwaltungs-Socket ist abgeschaltet.
adm_access_denied=Zugriff verweigert: Das Kennwort ist falsch, oder der Dienst lässt nur Administratoren zu.
adm_error_code=Fehlercode: %1
adm_close_current_connection=Die aktuelle Verbindung schließen und mit einem anderen Dienst verbinden?
adm_fm_main_disconnected=Nicht verbunden
adm_local_server=Lokaler Server
adm_fm_main_caption=Tarvox-ID-Server - %1
adm_fm_main_connection_count=Verbindungen: %1
adm_tray_hint=Tarvox-ID-Server - Varnholt
adm_no_system_tray=Kein Infobereich: Schließen beendet die Konsole.
url_help_admin=https://tarvox.example/docs/admin-console
button_ok=OK
button_yes=Ja
button_no=Nein

[TfmMain]
windowTitle=Tarvox-ID-Server
pcMain.tabCaptions="Aktiv\n;Wartend"
lvActive.columns="#\n;ID\n;IP\n;Computer\n;Gelesen\n;Geschrieben"
lvIdle.columns="#\n;ID\n;IP\n;Computer"
mnFile.title=Datei
mnHelp.title=Hilfe
actUpdateActive.text=Aktive aktualisieren
actUpdateIdle.text=Wartende aktualisieren
actUpdate.text=Aktualisieren
actConnect.text=Verbinden...
actCloseActive.text=Aktive Verbindung schließen
actCloseIdle.text=Wartende Verbindung schließen
actCopyId.text=ID kopieren
actAddressBookManager.text=Adressbuchverwaltung...
actServerConfiguration.text=Serverkonfiguration...
actSelectLang.text=Sprache wählen...
actHelp.text=Dokumentation...
actAboutProgram.text=Über Tarvox-ID-Server...
actShowConsole.text=Konsolenfenster zeigen
actHideConsole.text=Konsolenfenster verbergen
actExit.text=Beenden

[TfmConnect]
windowTitle=Verbindung zum Tarvox-ID-Dienst
rbNamedPipe.text=Lokale Verbindung (Named Pipe)
rbTcp.text=TCP/IP-Verbindung
lblHost.text=Host:
lblPort.text=Port:
cbUseIPv6.text=IPv6 verwenden
lblPassword.text=Kennwort:
btnConnect.text=Verbinden
btnCancel.text=Abbrechen

[TfmInetIdAbout]
windowTitle=Über Tarvox-ID-Server
lblTitle.text=Tarvox-ID-Server
lblVersion.text=Version
gbFeedback.title=Rückmeldung
meLegal.plainText=Dieses Programm wird ohne jede Gewährleistung bereitgestellt. Die Nutzung erfolgt auf eigene Gefahr. Der Verwaltungskanal überträgt die Einstellungen des Servers und die Listen der verbundenen Computer\: Halten Sie seinen TCP-Port geschlossen oder nur über ein vertrauenswürdiges Netz erreichbar.
btnOk.text=OK

[TfmMySelectLanguage]
windowTitle=Sprache wählen
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmProxySettings]
windowTitle=Proxy-Einstellungen
cbUseProxy.text=Proxyserver verwenden
lblProxyType.text=Proxytyp:
lblProxyServer.text=Proxyserver:
lblProxyPort.text=Port:
cbNTLMAuth.text=NTLM-Authentifizierung
cbNeedAuth.text=Proxyserver verlangt ein Kennwort
gbAuthorization.title=Anmeldung
lblUsername.text=Benutzername:
lblPassword.text=Kennwort:
lblDomain.text=Domäne:
btnImportFromIE.text=Vom System übernehmen
btnOk.text=OK
btnCancel.text=Abbrechen

[TfmSelectInetServer]
windowTitle=Internet-ID-Server wählen
cbUseDefaultServer.text=Standardserver verwenden
cbUseIPv6.text=IPv6 verwenden
lblCustomServer.text=Eigener Server:
lblPort.text=Port:
cbPinCode.text=PIN-Code:
btnOk.text=OK
