<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar">
<context>
    <name>AboutView</name>
    <message>
        <location filename="../components/AboutView.qml" line="8"/>
        <source>About</source>
        <translation>حول</translation>
    </message>
    <message>
        <location filename="../components/AboutView.qml" line="37"/>
        <source>Version %1</source>
        <extracomment>About view, %1 is the application&apos;s version.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/AboutView.qml" line="44"/>
        <source>Platform version %1</source>
        <extracomment>About view, %1 is the sync platform&apos;s version; empty until known.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/AboutView.qml" line="55"/>
        <source>Close</source>
        <translation>إغلاق</translation>
    </message>
</context>
<context>
    <name>BackupPopup</name>
    <message>
        <location filename="../components/BackupPopup.qml" line="52"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
</context>
<context>
    <name>BackupWidget</name>
    <message>
        <location filename="../components/BackupWidget.qml" line="8"/>
        <source>Backup and restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="23"/>
        <source>A backup keeps your phone&apos;s contacts, messages and settings on this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="34"/>
        <source>Back up the phone every week</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="54"/>
        <source>Open backup folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="71"/>
        <source>Close</source>
        <translation>إغلاق</translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="77"/>
        <location filename="../components/BackupWidget.qml" line="85"/>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="84"/>
        <source>Restoring replaces what is on the phone with the chosen backup. The phone restarts afterwards.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="90"/>
        <source>Back up now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="96"/>
        <source>Back up the phone now? Keep it connected until the backup has finished.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/BackupWidget.qml" line="97"/>
        <source>Back up</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BottomBar</name>
    <message>
        <location filename="../components/BottomBar.qml" line="33"/>
        <source>Backup</source>
        <translation>نسخ احتياطي</translation>
    </message>
    <message>
        <location filename="../components/BottomBar.qml" line="40"/>
        <source>Settings</source>
        <translation>الإعدادات</translation>
    </message>
    <message>
        <location filename="../components/BottomBar.qml" line="54"/>
        <source>Help</source>
        <translation>تعليمات</translation>
    </message>
    <message>
        <location filename="../components/BottomBar.qml" line="61"/>
        <source>About</source>
        <translation>حول</translation>
    </message>
</context>
<context>
    <name>DisconnectedTips</name>
    <message>
        <location filename="../components/DisconnectedTips.qml" line="9"/>
        <source>Connect the phone with its USB cable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/DisconnectedTips.qml" line="10"/>
        <source>Unlock the phone if it asks for its security code.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/DisconnectedTips.qml" line="11"/>
        <source>Choose the media transfer mode on the phone when it asks.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DisconnectedView</name>
    <message>
        <location filename="../components/DisconnectedView.qml" line="30"/>
        <source>No phone connected</source>
        <translation>لا يوجد هاتف متصل</translation>
    </message>
</context>
<context>
    <name>MainView</name>
    <message>
        <location filename="../components/MainView.qml" line="70"/>
        <source>Music</source>
        <translation>الموسيقى</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="86"/>
        <source>Photos</source>
        <translation>الصور</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="102"/>
        <source>Videos</source>
        <translation>الفيديو</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="126"/>
        <source>Tip: drop files here to copy them to your phone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="145"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <location filename="../components/MainView.qml" line="153"/>
        <source>Sync</source>
        <translation>مزامنة</translation>
    </message>
</context>
<context>
    <name>MediaTab</name>
    <message>
        <location filename="../components/MediaTab.qml" line="59"/>
        <source>To phone: %1</source>
        <extracomment>Media tab line, %1 is what a sync copies to the phone.</extracomment>
        <translation>إلى الهاتف: %1</translation>
    </message>
    <message>
        <location filename="../components/MediaTab.qml" line="69"/>
        <source>To computer: %1</source>
        <extracomment>Media tab line, %1 is what a sync copies to the computer.</extracomment>
        <translation>إلى الكمبيوتر: %1</translation>
    </message>
    <message>
        <location filename="../components/MediaTab.qml" line="81"/>
        <source>Select...</source>
        <translation>تحديد...</translation>
    </message>
</context>
<context>
    <name>MusicPlaylistSelectionItem</name>
    <message>
        <location filename="../components/MusicPlaylistSelectionItem.qml" line="36"/>
        <source>%1 new</source>
        <extracomment>Selection row, %1 is the number of new tracks.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MusicSelection</name>
    <message>
        <location filename="../components/MusicSelection.qml" line="7"/>
        <source>Select music</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/MusicSelection.qml" line="19"/>
        <source>Playlists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/MusicSelection.qml" line="19"/>
        <source>Artists</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MusicSettings</name>
    <message>
        <location filename="../components/MusicSettings.qml" line="7"/>
        <source>Sync music to the phone</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NpsFeedbackWidget</name>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="8"/>
        <source>Your feedback</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="20"/>
        <source>How likely are you to recommend this application to a friend?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="63"/>
        <source>Tell us why (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="72"/>
        <source>Not now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/NpsFeedbackWidget.qml" line="81"/>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PhonePane</name>
    <message>
        <location filename="../components/PhonePane.qml" line="29"/>
        <source>Music</source>
        <translation>الموسيقى</translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="30"/>
        <source>Photos</source>
        <translation>الصور</translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="31"/>
        <source>Videos</source>
        <translation>الفيديو</translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="32"/>
        <source>Other</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/PhonePane.qml" line="110"/>
        <source>%1 free of %2</source>
        <extracomment>Phone memory, %1 free of %2.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PhotosSelection</name>
    <message>
        <location filename="../components/PhotosSelection.qml" line="6"/>
        <source>Select photo albums</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PhotosSettings</name>
    <message>
        <location filename="../components/PhotosSettings.qml" line="7"/>
        <source>Sync photos to the phone</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RestoreSelection</name>
    <message>
        <location filename="../components/RestoreSelection.qml" line="17"/>
        <source>No backups yet</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SelectionView</name>
    <message>
        <location filename="../components/SelectionView.qml" line="26"/>
        <source>Select all</source>
        <translation>تحديد الكل</translation>
    </message>
    <message>
        <location filename="../components/SelectionView.qml" line="48"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <location filename="../components/SelectionView.qml" line="54"/>
        <source>Save</source>
        <translation>حفظ</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <location filename="../components/Settings.qml" line="9"/>
        <source>Settings</source>
        <translation>الإعدادات</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="34"/>
        <source>Open this application when a phone is connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="41"/>
        <source>Sync automatically when a phone is connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="48"/>
        <source>Look for updates automatically</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="54"/>
        <source>Proxy sign-in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="65"/>
        <source>User name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="74"/>
        <source>(unchanged)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="74"/>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="86"/>
        <source>Cancel</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <location filename="../components/Settings.qml" line="95"/>
        <source>OK</source>
        <translation>موافق</translation>
    </message>
</context>
<context>
    <name>VideoSelectionItem</name>
    <message>
        <location filename="../components/VideoSelectionItem.qml" line="41"/>
        <source>On phone</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideosSelection</name>
    <message>
        <location filename="../components/VideosSelection.qml" line="6"/>
        <source>Select videos</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideosSettings</name>
    <message>
        <location filename="../components/VideosSettings.qml" line="7"/>
        <source>Sync videos to the phone</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>mainviewfunctions</name>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="17"/>
        <source>Copying files...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="19"/>
        <source>Backing up your phone...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="21"/>
        <source>Restoring the backup to your phone...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="23"/>
        <source>Deleting backups...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="32"/>
        <source>All files copied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="34"/>
        <source>Backup finished.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="36"/>
        <source>Restore finished. Your phone restarts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="38"/>
        <source>Backups deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="46"/>
        <source>Nothing to copy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="59"/>
        <source>Cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="59"/>
        <source>Copying cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="63"/>
        <source>Backup failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="63"/>
        <source>Backup failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="65"/>
        <source>Restore failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="65"/>
        <source>Restore failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="67"/>
        <source>Some files could not be copied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="68"/>
        <source>Some files could not be copied: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="76"/>
        <source>Reading... %1%</source>
        <extracomment>Media tab while its content is read, %1 is percent.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="78"/>
        <source>Nothing new</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="80"/>
        <source>%1 new (%2)</source>
        <extracomment>Media tab, %1 is the number of new items, %2 their size.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="88"/>
        <source>About %1 s left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../scripts/mainviewfunctions.js" line="89"/>
        <source>About %1 min %2 s left</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
