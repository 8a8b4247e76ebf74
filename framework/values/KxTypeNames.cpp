/*
 * Translates between type ids and short text names through one constant table. An id is found by
 * binary search; a name is found by walking the rows from the top and taking the first match, for
 * byte strings and for UTF-16 text alike. Checks at compile time hold the table to a fixed row
 * count and to strictly ascending ids, and both directions build on that order. The lookups change
 * no shared state and need no set-up call.
 */
#include "KxTypeNames.h"

#include <algorithm>
#include <iterator>

namespace Kx {
namespace {

// The ids are parsed while compiling, so the table is ready before any code runs and a lookup
// never parses text. A new row belongs at the place its id has in KeyLess order, not at the end
// and not in the alphabetical order of the id's text. Ids are unique, names are not: "network"
// stands in three rows and "appointment" in two. Each id still finds its name, but a search by
// such a name reaches only the topmost of its rows, so moving or inserting a row with a shared
// name can change that answer.
constexpr TypeName kRows[] = {
    {Guid::FromString("{a01e15df-a8e4-0148-b400-73231fbabf9e}"), "m4p"},
    {Guid::FromString("{cead5d9d-8d52-024d-baf7-66f87424a68a}"), "vbookmark"},
    {Guid::FromString("{5648640f-1b68-0342-97a5-88abe378bb6a}"), "storagebookmarks"},
    {Guid::FromString("{f9659529-029f-034d-81fe-b14d7f930243}"), "sundo"},
    {Guid::FromString("{6b0f49d2-f489-034d-854d-12875b207318}"), "fixedstorage"},
    {Guid::FromString("{6a89dfd8-9595-0449-b676-15cc6ab09d68}"), "genericlibrary"},
    {Guid::FromString("{f8356634-ac1e-0544-b2ac-12ce19517d91}"), "cdinputstorage"},
    {Guid::FromString("{3f5df4ec-463f-0645-9bcc-01a147720179}"), "bmp"},
    {Guid::FromString("{b53ab146-ca5c-074b-b2ed-3b23ff975ad6}"), "storagebackup"},
    {Guid::FromString("{2511b3e0-13a2-0840-9c62-17341ef76ea8}"), "gif"},
    {Guid::FromString("{3fd8391c-5418-0b4b-b500-1110d8af4d08}"), "backupcalendar"},
    {Guid::FromString("{326b780d-b5bd-0b4e-a20b-38ab6c26a4eb}"), "abstracttask"},
    {Guid::FromString("{a2a024cb-adbd-0d4f-99b2-4b881a4a0ea1}"), "obex"},
    {Guid::FromString("{e1ff49fe-b5f1-0eeb-f471-458bb6f6648f}"), "cda"},
    {Guid::FromString("{e4571c7e-d61b-0f48-b210-0e0570fbf601}"), "birthday"},
    {Guid::FromString("{fa4a946b-edab-1047-a8c8-fedd1d1b84bd}"), "iPhoto"},
    {Guid::FromString("{c66a6828-fa93-104d-ae97-7519c13cae75}"), "outlook"},
    {Guid::FromString("{9c33440f-f11c-105c-5adb-e0fb4d428998}"), "applicationsservice"},
    {Guid::FromString("{eda57e3c-28f8-1149-aa40-16ac581c8be0}"), "fidobexft"},
    {Guid::FromString("{f3f0bb2d-19ff-124e-a17a-641248e59c51}"), "note"},
    {Guid::FromString("{8f6ce525-3538-1449-ae11-15e24327b4d3}"), "contactgroup"},
    {Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}"), "file"},
    {Guid::FromString("{0310e500-1603-154d-8ec2-22009d0d82f4}"), "vcalendar"},
    {Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), "generic"},
    {Guid::FromString("{de0f3f47-56c9-184e-bcb1-ff0069ecd7d8}"), "musiclibrary"},
    {Guid::FromString("{2250e773-b8e5-1941-9742-be0216822a1b}"), "bluetoothbus"},
    {Guid::FromString("{7b4e5c53-6049-194f-8015-6ba274a32723}"), "mpg"},
    {Guid::FromString("{6e79ebbd-29b8-1a42-bbdf-d2d53d8f6cf8}"), "playlistlibrary"},
    {Guid::FromString("{9d87b5a3-7f38-1b46-bf8d-7f867a148b0d}"), "fidwmpauto"},
    {Guid::FromString("{05f413fd-8acf-1c47-808a-8b1b3e55f3a0}"), "library"},
    {Guid::FromString("{1fedc2ad-b740-1e4d-9563-7125b2f06a70}"), "imagealbum"},
    {Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}"), "video"},
    {Guid::FromString("{b5b040e4-9a2b-2095-6792-f342333affad}"), "fidzpl"},
    {Guid::FromString("{7eb6765b-bb0f-2144-96e1-f2ca031a21c1}"), "Theme"},
    {Guid::FromString("{acd6e1c7-6ce7-2246-a31a-9e7b44f45917}"), "windows"},
    {Guid::FromString("{305f2d47-4bc0-2448-9412-09fa97274f8d}"), "appointment"},
    {Guid::FromString("{2c7c1c82-0eca-2740-9a91-756c7feaa042}"), "mynoteslibrary"},
    {Guid::FromString("{b97ccb46-1dcd-294e-bdf0-272003d10419}"), "fidomads"},
    {Guid::FromString("{077966f0-3a0c-2a41-a5a8-588b33ef95ad}"), "discstorage"},
    {Guid::FromString("{038b0c60-769d-2a43-955d-1ab3669cefa4}"), "msgfoldersent"},
    {Guid::FromString("{70c21bc6-cf43-2a45-b34e-3ead889cca64}"), "storageapplications"},
    {Guid::FromString("{de70c01a-fa33-2d4c-bf44-8a1210204a8e}"), "album"},
    {Guid::FromString("{59246c0f-abc7-3140-8e25-ade6e7de4ef1}"), "messagingservice "},
    {Guid::FromString("{4ba3e87c-fba8-3746-8245-2579d9f5273c}"), "vcf"},
    {Guid::FromString("{5b8aa07d-87ba-3748-8c76-05366212de00}"), "storagemusic"},
    {Guid::FromString("{eb89a7bd-9449-374b-b954-75648b2bede7}"), "wav"},
    {Guid::FromString("{059c16ba-53e6-3b48-abf9-51de7caa914a}"), "fidsms"},
    {Guid::FromString("{f7cba4ee-28f7-3d4c-836b-edb699dd051a}"), "Sis"},
    {Guid::FromString("{5e869595-5957-3e43-949a-5152edf22a8f}"), "fidtcpip"},
    {Guid::FromString("{ba5d5b23-d571-3e4d-b6ad-fded8d341bbd}"), "fiditunessmart"},
    {Guid::FromString("{d1afa742-bb22-3f45-9c6c-d2aa25446592}"), "network"},
    {Guid::FromString("{eb13adc1-6095-4349-be83-592316d6369f}"), "physicalstorage"},
    {Guid::FromString("{8ffaab2c-47cf-434e-8c47-cfe3928784f0}"), "message"},
    {Guid::FromString("{e74d4897-0fb1-444d-b9db-df88fb07e710}"), "smartview"},
    {Guid::FromString("{6ec38684-60e9-4641-8ebe-8a2d075fb3c0}"), "png"},
    {Guid::FromString("{96f119dd-cd02-464b-a011-54e5ba7275ca}"), "avi"},
    {Guid::FromString("{db31b009-c23d-4840-a85e-b55f2bea9bd5}"), "videolibrary"},
    {Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}"), "audio"},
    {Guid::FromString("{861f9930-26de-4a4a-90ce-8cc4567ca2cd}"), "virtualstorage"},
    {Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}"), "abstract"},
    {Guid::FromString("{eba11f7f-c80b-4c41-9d19-6609d2407809}"), "tif"},
    {Guid::FromString("{1ac099cb-3ba1-4f45-9eda-db5910d56330}"), "playlist"},
    {Guid::FromString("{a2dbb3e1-8a71-5242-971f-8b92201cba58}"), "tirra"},
    {Guid::FromString("{18882cbe-4723-5448-9339-228d17fe06cf}"), "storagecalendar"},
    {Guid::FromString("{37b724ff-ab86-5647-82b2-bcae7f49f282}"), "physical"},
    {Guid::FromString("{35bf93bb-4ef0-5746-8611-f34ce4b553c4}"), "fidwpl"},
    {Guid::FromString("{87c23437-f3d0-584e-8d56-b285d407934e}"), "msgfolderoutbox"},
    {Guid::FromString("{4b0582aa-e02d-594e-944d-dcb641b8d6ad}"), "local"},
    {Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}"), "image"},
    {Guid::FromString("{2607f6da-f02b-5e45-bd27-4386e980b262}"), "flickrservice"},
    {Guid::FromString("{b8eda5fc-166a-5f44-80c8-45d0ff902780}"), "network"},
    {Guid::FromString("{fbba41a4-e690-6599-ebd8-fa816e915cbd}"), "aiff"},
    {Guid::FromString("{88d7e2ed-5581-6742-a6c1-df5ec104d07a}"), "notesservice"},
    {Guid::FromString("{6e7a7acd-185e-6743-902a-4d3c41f442c1}"), "fidobex"},
    {Guid::FromString("{6455a594-2c47-6c42-acce-07d60544876c}"), "backupuserfiles"},
    {Guid::FromString("{9f17c337-53d5-6c45-9718-24db175df7c3}"), "backupbookmarks"},
    {Guid::FromString("{552d3e0b-7405-6d46-b8c1-323a954c3fb4}"), "memorieslibrary"},
    {Guid::FromString("{3b3dea69-fd0a-6f4b-828d-6c080616248a}"), "usbbus"},
    {Guid::FromString("{2fc7153b-8c5e-6f4d-a2cb-2b0d20a4f4b7}"), "smartcontainer"},
    {Guid::FromString("{c45d9f14-f1f1-7241-8937-24b3d071267f}"), "safari"},
    {Guid::FromString("{70ccb787-067f-7243-9b8b-cf4c2f4e8897}"), "backupapplications"},
    {Guid::FromString("{7dd15a46-ff36-724d-88f7-a2fd59a3b45e}"), "backupsettings"},
    {Guid::FromString("{a1d9139d-9920-744d-8d2d-85fb6984f90d}"), "backupcontacts"},
    {Guid::FromString("{2b75cbf8-9cf3-754a-b358-363c4a701860}"), "windowsmediaplayer"},
    {Guid::FromString("{722fa69a-fca6-7741-9f91-98f9f700f173}"), "storagemultimedia"},
    {Guid::FromString("{58eace9b-0f1f-7843-8db8-0231307ba4ba}"), "storagemymemories"},
    {Guid::FromString("{a11a935a-3003-784e-bb69-cfa8f25195b0}"), "logicalbus"},
    {Guid::FromString("{dda20e45-7dd0-7a40-b0dd-c01f502246aa}"), "mymultimediaservice"},
    {Guid::FromString("{4f96a7b2-86e9-7b4b-bbf3-4e7f38937cd2}"), "fidm3u"},
    {Guid::FromString("{51e706ef-7fad-7d41-a01e-4b85b90778be}"), "iTunes"},
    {Guid::FromString("{1ecb5ead-7564-7e40-ae36-7ca11b7ff0c6}"), "storagecontacts"},
    {Guid::FromString("{3365f8c6-eab9-8248-b38b-4336c5d720be}"), "perrowbus"},
    {Guid::FromString("{b7bff22d-4df0-8343-a72c-1c17cd5fe53b}"), "managedbus"},
    {Guid::FromString("{acd54966-8194-834c-b0a8-b967c8e2b152}"), "mov"},
    {Guid::FromString("{80edea75-c87f-8448-8ddf-9d8f1a9392e2}"), "restorepoint"},
    {Guid::FromString("{53cd8947-0491-8542-b3ed-77f0d26f6fe1}"), "videoalbum"},
    {Guid::FromString("{de399eda-4010-854e-8e27-e85015c4a3bc}"), "vcontactgroup"},
    {Guid::FromString("{2246cd48-9182-8844-8f9f-5153da21a91b}"), "Vexa"},
    {Guid::FromString("{2ba77308-a456-884d-ab2e-37f495c42e6d}"), "iPhotoAlbum"},
    {Guid::FromString("{e8b72004-6e33-8a4e-8ad9-9818172cfdf8}"), "msgfolderdraft"},
    {Guid::FromString("{37d5d990-dc13-8b4b-860b-27973b1f8c6d}"), "fidmtp"},
    {Guid::FromString("{4aac4a48-6aa5-8c41-a963-1f91838dbd47}"), "musicalbum"},
    {Guid::FromString("{9865de97-be38-8c42-a29c-de684ca0a195}"), "Widget"},
    {Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}"), "mp3"},
    {Guid::FromString("{3f494ba2-497f-8e47-a274-995f0cdb20da}"), "albumlibrary"},
    {Guid::FromString("{cf4e7b80-cfd6-8e4f-9318-9753d48ed329}"), "fidlcif"},
    {Guid::FromString("{d7398abf-7663-8f49-a38e-8ae4ce70524d}"), "storagemessages"},
    {Guid::FromString("{4e15fc2e-aec4-9147-ab41-b2d2ff1d22a3}"), "jpg"},
    {Guid::FromString("{3c8b0128-6ae7-914c-bb1b-7efad4cedb5a}"), "calendarservice "},
    {Guid::FromString("{b91972ec-27b7-9446-9b95-0a9cb90689bc}"), "wpdbus"},
    {Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}"), "wma"},
    {Guid::FromString("{80c1a345-6718-954c-a0fc-f5656001d48e}"), "smartviewlibrary"},
    {Guid::FromString("{d6f9a541-6038-9948-af15-d5e89a992d43}"), "backupservice "},
    {Guid::FromString("{7f081b7c-05c1-994b-8002-076c0f37ba31}"), "asf"},
    {Guid::FromString("{765a4f3b-5c1b-99da-cd80-ae48e3a317bc}"), "mkv"},
    {Guid::FromString("{d72f2bf1-6ec7-9b4f-bb2e-8486ee72bc3e}"), "iPhotoAlbumSmart"},
    {Guid::FromString("{8f0324a0-81f4-9f48-80f6-62d219c5d474}"), "storageimage"},
    {Guid::FromString("{6f44280c-d385-a643-a5eb-e3a2d42ac75a}"), "mobile"},
    {Guid::FromString("{f7580a75-56b0-a644-87bd-8d18145173f7}"), "appointment"},
    {Guid::FromString("{02416d50-8a17-a846-8ee4-3b035f415e25}"), "mtpbus"},
    {Guid::FromString("{9c8589ed-995c-a84c-aa7b-18e586813336}"), "imagelibrary"},
    {Guid::FromString("{95e3af7c-46ad-aa4e-a480-5e9996665a5a}"), "bookmarkservice "},
    {Guid::FromString("{31f6a6d7-c7a4-ab43-9065-00852a2bbae0}"), "fileservice"},
    {Guid::FromString("{09b979ba-a56e-ac41-b700-37895e6fc834}"), "todo"},
    {Guid::FromString("{56bb0b77-fa24-ac45-89c5-7ea5ef16c72f}"), "mp4"},
    {Guid::FromString("{849da95f-2c88-ae41-81dc-211ecec4c96b}"), "fiditunes"},
    {Guid::FromString("{68f5dda8-e600-af4c-8df4-5a6343b3b4a3}"), "m4v"},
    {Guid::FromString("{a7713abb-0d83-b34c-bfb9-8c572d5443a1}"), "abstractactivity"},
    {Guid::FromString("{637c5de0-d9a7-b449-8ced-b30dff9611d4}"), "Orlix"},
    {Guid::FromString("{acffd9ba-7fbe-b54c-8232-8565446e1a07}"), "amr"},
    {Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}"), "contact"},
    {Guid::FromString("{0747f067-66c3-b74c-832c-5fe438fff201}"), "storagevideo"},
    {Guid::FromString("{6d3420b1-5b26-b74d-8f2b-d60e3c9af1e2}"), "bookmark"},
    {Guid::FromString("{b94835df-f530-b842-bd40-612b7d7f3a18}"), "network"},
    {Guid::FromString("{d33b027a-1082-ba4b-bebe-cdf1bfef6d87}"), "physicalbus"},
    {Guid::FromString("{282c617d-55a0-bb48-933a-5042e1b26e7e}"), "localdatabase"},
    {Guid::FromString("{a62da8fc-d25f-bb4b-919d-6d1cb32745f9}"), "firefox"},
    {Guid::FromString("{d29235f2-7338-bc49-8c02-3df66741e1b1}"), "backupmessages"},
    {Guid::FromString("{bcb84cb1-cb58-bd42-b2fb-4274e85b8bff}"), "windowslivephotogallery"},
    {Guid::FromString("{949c9862-668a-bd44-8dd8-6b22c9c580fe}"), "3gp"},
    {Guid::FromString("{7b078372-903f-bd4f-814b-a0923f67fe77}"), "protocolservice"},
    {Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}"), "aac"},
    {Guid::FromString("{1b5948ba-7982-c24e-98b1-77ab92799906}"), "wmv"},
    {Guid::FromString("{8a30ee65-bb4f-c740-97d0-5a1db2912a6e}"), "abstractactivityoccurence"},
    {Guid::FromString("{62514f3a-6f6f-c744-be02-0949d810f362}"), "smartfolder"},
    {Guid::FromString("{e3e43c12-8b50-c84a-888b-0a942eb45093}"), "mtp"},
    {Guid::FromString("{f0a7a1ae-602a-c84b-9a9f-dd26b51a7ee4}"), "Flickr"},
    {Guid::FromString("{aac96937-4909-c94a-ba4b-d7f9554b609d}"), "massmemory"},
    {Guid::FromString("{89cbf102-f609-ce45-9a97-8b887c49166f}"), "ical"},
    {Guid::FromString("{b0b7e723-a1f2-cf4b-914a-b9e3ead56ecd}"), "networkstorage"},
    {Guid::FromString("{5e3a2d78-a1d3-d040-b908-bb98cc4a3a4c}"), "macaddressbook"},
    {Guid::FromString("{1caa4eee-c393-d0aa-0021-b576c9f588bd}"), "mka"},
    {Guid::FromString("{5df784b5-7bc7-d246-b9c4-cd61464dd1b6}"), "computer"},
    {Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}"), "folder"},
    {Guid::FromString("{bd1ed823-817d-d34c-aefb-69ee5c17ffed}"), "removablestorage"},
    {Guid::FromString("{953d3d55-7769-d440-a2b6-82cee678665b}"), "event"},
    {Guid::FromString("{c19e63c8-980a-d546-992e-418c6a5087c3}"), "backupcontent"},
    {Guid::FromString("{280d8c67-bdf8-d546-a832-402c598f547e}"), "symlink"},
    {Guid::FromString("{ff5437b0-c1db-d740-974a-79434755bf9a}"), "managed"},
    {Guid::FromString("{a586cd8c-f8f1-d84e-b93d-ddcfbffcad2e}"), "xvid"},
    {Guid::FromString("{53784675-f6e9-d9e1-56bd-2b4ac7e436be}"), "fidzuneauto"},
    {Guid::FromString("{9f570006-e1ec-dc41-89c0-44e017507956}"), "msgfolderinbox"},
    {Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}"), "medialibrary"},
    {Guid::FromString("{ea2d2750-ce4a-e143-b5ce-7a5c3d232d06}"), "mac"},
    {Guid::FromString("{e56abf96-9071-e14b-9b7a-6d6d1bccf645}"), "audiocdservice"},
    {Guid::FromString("{d5b74133-90c4-e169-1c62-b390b014fc94}"), "Zune"},
    {Guid::FromString("{676c4852-21d6-e249-ad2b-8fed1665fd1e}"), "Java"},
    {Guid::FromString("{dcdeddc0-f05d-e740-b1b5-2bba46eba2b4}"), "contactlibrary"},
    {Guid::FromString("{60e24124-3626-e84a-b805-ee5193cfbcb8}"), "combinedstorage"},
    {Guid::FromString("{61c82108-b97e-e94b-a2c6-32511492eea4}"), "fidsivlo"},
    {Guid::FromString("{ef16e27f-34d1-ea4b-89d1-a00e1c9011ad}"), "storagenotes"},
    {Guid::FromString("{6e4c069b-1f26-eb41-afee-8b2c53cc3e98}"), "fidmms"},
    {Guid::FromString("{d368bd37-5c4c-ed42-aa37-66aad17f0fd9}"), "internetexplorer"},
    {Guid::FromString("{8de08b38-b307-f049-a844-d22c191979ba}"), "feed"},
    {Guid::FromString("{13c63950-7719-f247-a80b-b9be35130736}"), "msgfoldermyfolder"},
    {Guid::FromString("{07c7bfb3-8687-f340-a8e6-970321946ce3}"), "grouplibrary"},
    {Guid::FromString("{3d4f8f7b-ea99-f541-b1ef-633a7c84433f}"), "msgfolderuserfolder"},
    {Guid::FromString("{2406dcac-6b61-fa4f-abf7-fb9f86312c49}"), "cameralibrary"},
    {Guid::FromString("{5e1a61bb-03b5-fc41-a5ac-b8b07c4e43f6}"), "cdoutputstorage"},
    {Guid::FromString("{6e2cb6a1-6e2a-fd40-85b4-5fab4084f1e1}"), "calendarlibrary"},
    {Guid::FromString("{3f6d3c98-824c-fd46-a082-99bb2724c49f}"), "contactservice"},
    {Guid::FromString("{ea8ebef1-a503-fe47-9487-2e0f56f5d432}"), "application"},
    {Guid::FromString("{661f760a-fd3c-fe49-9227-61ad898844a4}"), "m4a"},
};

// Adding or removing a row stops the build until this number is changed too, so a row lost or
// doubled in an edit does not go unnoticed.
static_assert(std::size(kRows) == 183);

// Kx::Guid's order, usable at compile time.
constexpr bool KeyLess(const Guid& a, const Guid& b)
{
    // The id is compared as two halves of eight bytes, each from its last byte down to its first,
    // as if each half were a little-endian 64-bit number. Byte 7 thus weighs most, and it is the
    // first hex pair of the third group in the id's text. That is why {cead5d9d-8d52-024d-...}
    // stands before {5648640f-1b68-0342-...}: 02 is less than 03, and the first group is not
    // looked at. In the two rows that follow, both with 034d, the second group decides, 029f
    // before f489.
    for (size_t half : {size_t{0}, size_t{8}}) {
        // The test compares first and decrements afterwards, so for the half at 0 the body sees 7
        // down to 0. Written as `i >= half` with an unsigned index, the loop would never end for
        // that half, because the condition could not become false.
        for (size_t i = half + 8; i-- > half;) {
            if (a.bytes[i] != b.bytes[i])
                return a.bytes[i] < b.bytes[i];
        }
    }
    // Equal ids are not less than each other. StrictlyAscending relies on this to turn down an id
    // that appears twice.
    return false;
}

// Checks with KeyLess, while the lookup by id orders rows with the Guid type's own `<`. The two
// must agree: if one changes alone, the assertion could still hold while the binary search misses
// rows that are present.
constexpr bool StrictlyAscending()
{
    // Starts at 1 because each row is compared with the one before it. Checking neighbours is
    // enough, since the order carries over from one pair to the next.
    for (size_t i = 1; i < std::size(kRows); ++i) {
        if (!KeyLess(kRows[i - 1].typeId, kRows[i].typeId))
            return false;
    }
    return true;
}
// The binary search and the order of the search by name rest on this.
static_assert(StrictlyAscending());

// Equal when the UTF-16 text has exactly the ASCII name's code units; any
// unit outside ASCII differs from every name, as its UTF-8 bytes would.
bool SameName(const char16_t* text, const char* name)
{
    // The loop needs no length, because the first difference ends it and a terminator on one side
    // only is a difference. Against "mp3", the text "mp" stops at index 2, where NUL meets '3',
    // and "mp3x" stops at index 3, where 'x' meets NUL. Neither string is read past its end. Both
    // pointers must be non-null; the caller checks the text before it starts its search.
    for (size_t i = 0;; ++i) {
        const char16_t unit = text[i];
        // The cast keeps the byte in the range 0 to 255 where plain char is signed; a negative
        // value would be widened with its sign and could match no unit.
        if (unit != static_cast<unsigned char>(name[i]))
            return false;
        // Reached only when both sides hold the same unit, so a NUL here means that both strings
        // end together.
        if (unit == 0)
            return true;
    }
}

} // namespace

// The span refers to the table itself, so it stays valid for the whole run and nothing has to be
// freed. Rows come in id order, and a caller that looks for a name in it meets shared names in the
// same order as the searches below.
std::span<const TypeName> TypeNameTable()
{
    return kRows;
}

// On success `name` points into the constant table: the text lives as long as the program and the
// caller must not free it. When the id is unknown, `*name` is left as it was, so the result has to
// be checked before the pointer is used.
Result TypeDescriptionByGuid(const Guid& typeId, const char** name)
{
    if (!name)
        return Kx::EKX_INVALID_PARAMETER;
    const auto* end = std::end(kRows);
    // Finds the first row whose id is not less than the one sought, in about eight comparisons for
    // 183 rows. For {5648640f-1b68-0342-97a5-88abe378bb6a} the first two rows are less, so the
    // search settles on the third, "storagebookmarks".
    const auto* it = std::lower_bound(std::begin(kRows), end, typeId,
                                      [](const TypeName& row, const Guid& id) { return row.typeId < id; });
    // The row found is only the place where the id would stand, so it must still be compared. An
    // id greater than all rows gives `end`, which has no id to read; hence that test comes first.
    if (it == end || it->typeId != typeId)
        return Kx::EKX_NOT_FOUND;
    *name = it->name;
    return Kx::KX_OK;
}

// The match is exact: case and spaces count, so "theme" does not find "Theme". The result is not
// always the inverse of TypeDescriptionByGuid. The id {b8eda5fc-166a-5f44-80c8-45d0ff902780} gives
// "network", but "network" gives {d1afa742-bb22-3f45-9c6c-d2aa25446592}, the first row with that
// name. When nothing matches, `*typeId` keeps its old value.
Result TypeGuidByDescription(std::string_view name, Guid* typeId)
{
    if (!typeId)
        return Kx::EKX_INVALID_PARAMETER;
    // The rows are sorted by id, not by name, so a search by name has to go through them one after
    // another. An unknown name costs a pass over the whole table.
    for (const TypeName& row : kRows) {
        // The view's length takes part in the comparison, so the name needs no terminator, and a
        // view that includes one matches no row. An empty view finds nothing either, as no row has
        // an empty name.
        if (name == row.name) {
            *typeId = row.typeId;
            return Kx::KX_OK;
        }
    }
    return Kx::EKX_NOT_FOUND;
}

// Gives the same answer as the byte-string form for the same ASCII name, including the first row
// for a shared one. The text is compared in place, unit by unit, so no UTF-8 copy is made and no
// allocation can fail.
Result TypeGuidByDescription(const char16_t* name, Guid* typeId)
{
    // A null name counts as a name that no row has, not as a wrong call. This test comes before
    // the one for `typeId`, so when both are null the answer is EKX_NOT_FOUND.
    if (!name)
        return Kx::EKX_NOT_FOUND;
    if (!typeId)
        return Kx::EKX_INVALID_PARAMETER;
    for (const TypeName& row : kRows) {
        if (SameName(name, row.name)) {
            *typeId = row.typeId;
            return Kx::KX_OK;
        }
    }
    // Also the answer for an empty text, whose first unit is already NUL and so differs from the
    // first letter of each name.
    return Kx::EKX_NOT_FOUND;
}

} // namespace Kx
