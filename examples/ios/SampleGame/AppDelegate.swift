import UIKit

@main
class AppDelegate: UIResponder, UIApplicationDelegate {
    // The Mivra SDK reads MivraSDK.json (and UOPSDKConfig.json for Douyin)
    // from the project folder that `mivra ios setup` writes them into.
    func application(_ application: UIApplication,
                     didFinishLaunchingWithOptions launchOptions: [UIApplication.LaunchOptionsKey: Any]?) -> Bool {
        return true
    }
}
